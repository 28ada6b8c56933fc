#!/usr/bin/env bash
# Measures the watcher: (a) its CPU time over 10 s of idle monitoring, (b) the delay from a
# complete archive's close to its report line over 50 archives, (c) how many of 2,000
# archives created within about a second are reported, (d) how many of 20,000 archives
# written into 200 folders created while watching are reported, each once.
# Usage: bench/bench_watcher.sh [path to CorvantaWrapper]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
WATCHER="${1:-$BUILD_DIR/bin/CorvantaWrapper}"

bench_require python3:python3
if [ ! -x "$WATCHER" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
    cmake --build "$BUILD_DIR" -j2 --target CorvantaWrapper
fi

exec python3 - "$WATCHER" <<'PY'
import io, os, statistics, subprocess, sys, tempfile, time, zipfile

from benchlib import cpu_seconds

WATCHER = sys.argv[1]


def archive(size):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("payload.bin", os.urandom(size))
    return data.getvalue()


PAYLOAD = archive(1024)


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
            f.write(PAYLOAD)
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
            time.sleep(0.0005)
        return False

    # Waits until count lines are there or nothing has changed for 10 s; the lines, and when
    # the last of them came.
    def wait_for_count(self, count):
        last, last_change = -1, time.monotonic()
        while time.monotonic() - last_change < 10:
            n = len(self.lines())
            if n != last:
                last, last_change = n, time.monotonic()
            if n >= count:
                # a moment more, for any report that would come twice
                time.sleep(1)
                break
            time.sleep(0.01)
        return self.lines(), last_change

    def cpu_seconds(self):
        return cpu_seconds(self.proc.pid)

    def close(self):
        with open(os.path.join(self.work, "ok.tmp"), "wb") as f:
            f.write(b"ok\r\n")
        status = self.proc.wait(timeout=30)
        self.dir.cleanup()
        return status


def verdict(lines, expected):
    return "%d of %d reported, %d distinct, %d missing" % (
        len(lines), len(expected), len(set(lines)), len(set(expected) - set(lines)))


print("load average at start: %.2f %.2f %.2f" % os.getloadavg())

# (a) idle monitoring
s = Session()
before = s.cpu_seconds()
time.sleep(10)
idle = (s.cpu_seconds() - before) / 10 * 100
s.close()
print("(a) idle CPU over 10 s: %.2f %% of one core (target 0)" % idle)

# (b) close-to-report delay of complete archives
s = Session()
delays = []
for i in range(50):
    path = os.path.join(s.watched, "latency-%d.zip" % i)
    with open(path, "wb") as f:
        f.write(PAYLOAD)
    closed = time.monotonic()
    if not s.wait_for(path, 30):
        print("(b) %s was never reported" % path)
        break
    delays.append((time.monotonic() - closed) * 1000)
    time.sleep(0.02)
s.close()
print("(b) close to report over %d complete archives: median %.1f ms, worst %.1f ms "
      "(target: median <= 20 ms)" % (len(delays), statistics.median(delays), max(delays)))

# (c) a burst of 2,000 archives within a second
s = Session()
count = 2000
expected = []
start = time.monotonic()
for i in range(count):
    sub = os.path.join(s.watched, "d%d" % (i % 10))
    os.makedirs(sub, exist_ok=True)
    path = os.path.join(sub, "burst-%d.zip" % i)
    with open(path, "wb") as f:
        f.write(PAYLOAD)
    expected.append(path)
    # spread over about a second
    ahead = start + (i + 1) / count - time.monotonic()
    if ahead > 0:
        time.sleep(ahead)
created = time.monotonic() - start
lines, done = s.wait_for_count(count)
took = done - start
s.close()
print("(c) %d archives created in %.2f s: %s; all in within %.1f s (target: all, once)"
      % (count, created, verdict(lines, expected), took))

# (d) 20,000 archives in 200 folders made while watching
s = Session()
expected = []
start = time.monotonic()
for d in range(200):
    folder = os.path.join(s.watched, "new-%d" % d)
    os.makedirs(folder)
    for i in range(100):
        path = os.path.join(folder, "a-%d.zip" % i)
        with open(path, "wb") as f:
            f.write(PAYLOAD)
        expected.append(path)
created = time.monotonic() - start
lines, done = s.wait_for_count(len(expected))
took = done - start
status = s.close()
print("(d) %d archives in 200 new folders, written in %.2f s: %s; all in within %.1f s; "
      "stop status %d (target: none lost or doubled)"
      % (len(expected), created, verdict(lines, expected), took, status))
print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
PY
