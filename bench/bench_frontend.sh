#!/usr/bin/env bash
# Measures monitoring end to end with the real front end, watcher and extractor:
#   (a) archive closed -> its files extracted, median over 30 small archives (target <= 0.25 s
#       together with the watcher's report at close)
#   (b) 200 small archives dropped at once: all extracted, and the total time against the sum
#       of standalone Unzip runs on the same archives (target <= 1.5x), each extracted once
#   (c) CPU of front end plus watcher over 10 s of idle monitoring (target < 0.5 % of one core)
#   (d) the front end's resident memory (target <= 60 MB)
# The unchanged program runs on a virtual X display (Xvfb, no window visible anywhere); the
# switch is pressed with xdotool. TEMP, XDG_CONFIG_HOME and XDG_CACHE_HOME point into a
# scratch folder, so the user's settings and files are never touched.
# Usage: bench/bench_frontend.sh
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_require python3:python3 Xvfb:xvfb xdotool:xdotool xauth:xauth

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -j2 --target corvanta-archive-watch Unzip CorvantaWrapper

exec xvfb-run -a -s "-screen 0 1280x1024x24" python3 - "$BUILD_DIR/bin" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

from benchlib import idle_cpu_percent, resident_mb, small_archive, wait_until, watcher_pids

BIN = sys.argv[1]
scratch = tempfile.TemporaryDirectory(prefix="corvanta-bench-")
S = scratch.name
TEMP, CONFIG, CACHE, IN = (os.path.join(S, d) for d in ("temp", "config", "cache", "in"))
for d in (TEMP, CONFIG, CACHE, IN):
    os.makedirs(d)
with open(os.path.join(CONFIG, "Pelmorin.ini"), "w") as f:
    f.write("[Corvanta%%20Archive%%20Watch]\nFolders=%s\nOption=1\nSub=1\n" % IN)


def log_text():
    try:
        with open(os.path.join(TEMP, "log.txt"), "rb") as f:
            return f.read().decode()
    except FileNotFoundError:
        return ""


# The draw that now and then opens the home page is fixed: a run never depends on chance.
env = dict(os.environ, TEMP=TEMP, XDG_CONFIG_HOME=CONFIG, XDG_CACHE_HOME=CACHE,
           CORVANTA_RANDOM_DRAW="50")
front = subprocess.Popen([os.path.join(BIN, "corvanta-archive-watch")], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    window = None
    def find_window():
        global window
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                            "^Corvanta Archive Watch$"], capture_output=True, text=True)
        window = r.stdout.split()[0] if r.stdout.split() else None
        return window is not None
    if not wait_until(find_window, 30, 0.1):
        sys.exit("the front end's window did not appear")
    # The switch spans the top of the window; its centre in window coordinates.
    subprocess.run(["xdotool", "mousemove", "--window", window, "268", "21",
                    "click", "1"], check=True)
    if not wait_until(lambda: "Monitoring Started at" in log_text(), 10, 0.05):
        sys.exit("monitoring did not start")
    if not wait_until(lambda: len(watcher_pids(TEMP)) == 1, 10, 0.05):
        sys.exit("no watcher running")
    watcher = watcher_pids(TEMP)[0]
    time.sleep(1.0)  # the watcher sets up its watches

    # (a) one archive at a time: close -> first file on disk.
    delays = []
    for i in range(30):
        name = "single%02d" % i
        data = small_archive(name)
        path = os.path.join(IN, name + ".zip")
        with open(path, "wb") as f:
            f.write(data)
        closed = time.monotonic()
        target = os.path.join(IN, name, "docs", "readme.txt")
        if not wait_until(lambda: os.path.exists(target) and os.path.exists(
                os.path.join(IN, name, "hello.txt")), 30):
            sys.exit("archive %s was not extracted" % name)
        delays.append(time.monotonic() - closed)
    print("(a) close -> extracted, median of 30: %.3f s (min %.3f, max %.3f; target <= 0.25 s)"
          % (statistics.median(delays), min(delays), max(delays)))

    # (b) 200 at once.
    archives = [("burst%03d" % i, small_archive("burst%03d" % i)) for i in range(200)]
    solo_dir = os.path.join(S, "solo")
    os.makedirs(solo_dir)
    solo_sum = 0.0
    for name, data in archives:
        path = os.path.join(solo_dir, name + ".zip")
        with open(path, "wb") as f:
            f.write(data)
        started = time.monotonic()
        subprocess.run([os.path.join(BIN, "Unzip"), path, "-d", os.path.join(solo_dir, name)],
                       stdout=subprocess.DEVNULL, check=True)
        solo_sum += time.monotonic() - started
    started = time.monotonic()
    for name, data in archives:
        with open(os.path.join(IN, name + ".zip"), "wb") as f:
            f.write(data)
    dropped = time.monotonic()
    def all_done():
        return all(os.path.exists(os.path.join(IN, n, "hello.txt")) for n, _ in archives)
    done = wait_until(all_done, 300, 0.01)
    total = time.monotonic() - started
    extracted = sum(os.path.exists(os.path.join(IN, n, "hello.txt")) for n, _ in archives)
    time.sleep(1.0)  # a second report of the same archive would show by now
    log = log_text()
    logged = sum(log.count("/%s.zip was unzipped at" % n) == 1 for n, _ in archives)
    print("(b) 200 dropped at once (written in %.3f s): %d extracted, %d logged exactly once, "
          "total %.3f s; sum of standalone Unzip runs %.3f s, ratio %.2f "
          "(target: all, once each, ratio <= 1.5)"
          % (dropped - started, extracted, logged, total, solo_sum, total / solo_sum))

    # (c) idle.
    print("(c) idle CPU, front end + watcher over 10 s: %.2f %% of one core (target < 0.5 %%)"
          % idle_cpu_percent([front.pid, watcher]))

    # (d) memory.
    print("(d) front end resident memory: %.1f MB now, %.1f MB peak (target <= 60 MB)"
          % resident_mb(front.pid))
finally:
    # Closing the window ends the front end and, through the stop marker, the watcher.
    subprocess.run(["xdotool", "search", "--name", "^Corvanta Archive Watch$",
                    "windowclose"], capture_output=True)
    try:
        front.wait(5)
    except subprocess.TimeoutExpired:
        front.terminate()
        front.wait(10)
    with open(os.path.join(TEMP, "ok.tmp"), "wb") as f:
        f.write(b"ok\r\n")
    scratch.cleanup()
PY
