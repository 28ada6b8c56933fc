#!/usr/bin/env bash
# Measures the watcher: (a) its CPU time over 10 s of idle monitoring, (b) the delay from an
# archive's close to its report line over 50 archives, (c) how many of 2,000 archives created
# within about a second are reported.
# Usage: bench/bench_watcher.sh [path to CorvantaWrapper]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
WATCHER="${1:-$BUILD_DIR/bin/CorvantaWrapper}"

if ! command -v python3 >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends python3
fi
if [ ! -x "$WATCHER" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
    cmake --build "$BUILD_DIR" -j2 --target CorvantaWrapper
fi

exec python3 - "$WATCHER" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

WATCHER = sys.argv[1]
TICKS = os.sysconf("SC_CLK_TCK")


class Session:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="corvanta-bench-")
        self.work = os.path.join(self.dir.name, "work")
        self.watched = os.path.join(self.dir.name, "in")
        os.makedirs(self.work)
        os.makedirs(self.watched)
        with open(os.path.join(self.work, "watchlist.txt"), "wb") as f:
            f.write(self.watched.encode() + b"|1\r\n")
        self.result = os.path.join(self.work, "watchresult.txt")
        self.proc = subprocess.Popen([WATCHER], cwd=self.work, stdout=subprocess.DEVNULL)
        self.probes = 0
        # Ready once a probe archive is reported (one dropped too early is never reported).
        while not self.wait_for(self.probe(), 1.0):
            pass

    def probe(self):
        self.probes += 1
        path = os.path.join(self.watched, "probe-%d.zip" % self.probes)
        with open(path, "wb") as f:
            f.write(b"probe")
        return path

    def lines(self):
        try:
            with open(self.result, "rb") as f:
                text = f.read().decode()
        except FileNotFoundError:
            return []
        return [l for l in text.split("\r\n")[:-1] if "/probe-" not in l]

    def wait_for(self, path, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                with open(self.result, "rb") as f:
                    if (path + "\r\n").encode() in f.read():
                        return True
            except FileNotFoundError:
                pass
            time.sleep(0.001)
        return False

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def close(self):
        with open(os.path.join(self.work, "ok.tmp"), "wb") as f:
            f.write(b"ok\r\n")
        self.proc.wait(timeout=30)
        self.dir.cleanup()


# (a) idle monitoring
s = Session()
before = s.cpu_seconds()
time.sleep(10)
idle = (s.cpu_seconds() - before) / 10 * 100
s.close()
print("(a) idle CPU over 10 s: %.2f %% of one core (target < 0.5 %%)" % idle)

# (b) close-to-report delay
s = Session()
delays = []
payload = os.urandom(1024)
for i in range(50):
    path = os.path.join(s.watched, "latency-%d.zip" % i)
    with open(path, "wb") as f:
        f.write(payload)
    closed = time.monotonic()
    if not s.wait_for(path, 30):
        print("(b) %s was never reported" % path)
        break
    delays.append((time.monotonic() - closed) * 1000)
s.close()
print("(b) close to report over %d archives: median %.0f ms, worst %.0f ms"
      % (len(delays), statistics.median(delays), max(delays)))

# (c) a burst of 2,000 archives
s = Session()
count = 2000
start = time.monotonic()
for i in range(count):
    sub = os.path.join(s.watched, "d%d" % (i % 10))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "burst-%d.zip" % i), "wb") as f:
        f.write(payload)
    # spread over about a second
    ahead = start + (i + 1) / count - time.monotonic()
    if ahead > 0:
        time.sleep(ahead)
created = time.monotonic() - start
last, last_change = -1, time.monotonic()
while time.monotonic() - last_change < 10:
    n = len(s.lines())
    if n != last:
        last, last_change = n, time.monotonic()
    if n >= count:
        break
    time.sleep(0.05)
lines = s.lines()
took = time.monotonic() - start
s.close()
print("(c) %d archives created in %.2f s: %d reported (%d distinct), last report within %.1f s "
      "(target: all)" % (count, created, len(lines), len(set(lines)), took))
PY
