#!/usr/bin/env bash
# The window's own costs, with the real window on Qt's offscreen screen:
#   (e) start to window shown: median over 20 starts (target <= 0.4 s), from the moment the
#       process is started to the window's first expose, helpers found and settings read
#   (f) resident memory with 10,000 rows in the results list (target <= 60 MB), now and peak
# TEMP, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME point into a scratch folder, so the
# user's settings and files are never touched. No D-Bus session: balloons have nowhere to go.
# Usage: bench/bench_window.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -j2 --target bench_window

exec python3 - "$BUILD_DIR/bin/bench_window" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

PROGRAM = sys.argv[1]
scratch = tempfile.TemporaryDirectory(prefix="corvanta-bench-window-")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
for name in ("TEMP", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
    env[name] = os.path.join(scratch.name, name.lower())
    os.makedirs(env[name])
env.pop("DBUS_SESSION_BUS_ADDRESS", None)


def run(*arguments):
    started = time.time()
    done = subprocess.run([PROGRAM, *arguments], env=env, check=True, capture_output=True,
                          text=True, timeout=300)
    return started, done.stdout.split()


run("start")  # the first start writes the helpers and warms the file cache
starts = []
for _ in range(20):
    started, out = run("start")
    starts.append(float(out[0]) - started)
print("(e) start to window shown: median %.3f s (min %.3f, max %.3f) over %d starts; "
      "target <= 0.4 s" % (statistics.median(starts), min(starts), max(starts), len(starts)))

_, out = run("rows", "10000")
now, peak = (int(v) / 1024 for v in out)
print("(f) memory with 10,000 rows: %.1f MB now, %.1f MB peak; target <= 60 MB" % (now, peak))
PY
