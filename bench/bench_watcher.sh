#!/usr/bin/env bash
# Measures the watcher: (a) its CPU time over 10 s of idle monitoring, (b) the delay from a
# complete archive's close to its report line over 50 archives, (c) how many of 2,000
# archives created within about a second are reported, (d) how many of 20,000 archives
# written into 200 folders created while watching are reported, each once; on a FUSE mount
# (bindfs) whose source folder is written directly, as a network share is by another
# computer: (e) the CPU cost of looking at a tree of 10,000 archives in 500 folders every 2 s
# (and of the same tree on a local folder with --scan always), (f) the delay from an archive
# written completely into the source folder to its report.
# Usage: bench/bench_watcher.sh [path to CorvantaWrapper]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
WATCHER="${1:-$BUILD_DIR/bin/CorvantaWrapper}"

bench_require python3:python3 bindfs:bindfs fusermount3:fuse3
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
    # prepare(folder) fills the watched folder (the FUSE mount's source with fuse) first.
    def __init__(self, arguments=(), fuse=False, prepare=None):
        self.dir = tempfile.TemporaryDirectory(prefix="corvanta-bench-")
        self.work = os.path.join(self.dir.name, "work")
        self.watched = os.path.join(self.dir.name, "in")
        self.source = os.path.join(self.dir.name, "source") if fuse else self.watched
        os.makedirs(self.work)
        os.makedirs(self.watched)
        os.makedirs(self.source, exist_ok=True)
        if prepare:
            prepare(self.source)
        self.mounted = False
        if fuse:
            subprocess.run(["bindfs", "--no-allow-other", self.source, self.watched], check=True)
            self.mounted = True
        with open(os.path.join(self.work, "watchlist.txt"), "wb") as f:
            f.write(self.watched.encode() + b"|1\r\n")
        self.result = os.path.join(self.work, "watchresult.txt")
        self.proc = subprocess.Popen([WATCHER, *arguments], cwd=self.work,
                                     stdout=subprocess.DEVNULL)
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
        if self.mounted:
            subprocess.run(["fusermount3", "-u", "-z", self.watched], check=False)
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


def tree(folder):
    for d in range(500):
        sub = os.path.join(folder, "t%d" % (d // 25), "f%d" % d)
        os.makedirs(sub)
        for i in range(20):
            with open(os.path.join(sub, "a-%d.zip" % i), "wb") as f:
                f.write(PAYLOAD)


# (e) looking at a tree of 10,000 archives in 500 folders every 2 s
for name, arguments, fuse in (("on FUSE (auto)", [], True),
                              ("on a local folder (--scan always)", ["--scan", "always"], False)):
    s = Session(arguments, fuse, tree)
    # The first reading of the tree, until the watcher reports its first probe.
    startup = s.cpu_seconds()
    time.sleep(1)
    before = s.cpu_seconds()
    time.sleep(30)
    cost = (s.cpu_seconds() - before) / 30 * 100
    extra = len(s.lines())
    s.close()
    print("(e) looking every 2 s at 10,000 archives in 500 folders %s: %.2f %% of one core "
          "over 30 s, %d reported (target <= 1 %%, none); first reading %.2f s of CPU"
          % (name, cost, extra, startup))

# (f) archives written from outside a FUSE mount: completion to report
s = Session(fuse=True)
delays = []
for i in range(12):
    # At a different moment of the look's interval each time.
    time.sleep(0.37 * (i % 6) + 0.1)
    outside = os.path.join(s.source, "remote-%d.zip" % i)
    with open(outside, "wb") as f:
        f.write(PAYLOAD)
    complete = time.monotonic()
    if not s.wait_for(os.path.join(s.watched, "remote-%d.zip" % i), 30):
        print("(f) remote-%d.zip was never reported" % i)
        break
    delays.append(time.monotonic() - complete)
s.close()
print("(f) written from outside a FUSE mount, complete to report over %d archives: median "
      "%.2f s, worst %.2f s (target: <= interval + 0.5 s = 2.5 s)"
      % (len(delays), statistics.median(delays), max(delays)))
print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
PY
