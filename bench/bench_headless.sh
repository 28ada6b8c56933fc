#!/usr/bin/env bash
# Measures `corvanta-archive-watch --headless` with the real watcher and extractor, with no
# display at all (DISPLAY and WAYLAND_DISPLAY unset):
#   (a) start to watching: from starting the program to the first moment an archive that
#       arrives is reported (probed with a new archive every 5 ms) (target <= 0.2 s)
#   (b) archive closed -> its files extracted, median over 30 small archives (target <= 0.25 s)
#   (c) CPU of the program plus its watcher over 10 s of idle monitoring (target 0 %)
#   (d) the program's resident memory (target <= 15 MB)
#   (e) memory before and after 20,000 archives extracted one after another (growth <= 1 MB;
#       BENCH_ARCHIVES=N changes the number; the memory is also shown every 5,000 archives, so
#       a plateau shows; BENCH_MEMORY_ONLY=1 measures (b) and (e) alone)
#   (f) idle CPU after 100,000 reports in the result file (target 0 %): the reports name
#       paths outside the watched folder, so each is dropped with a log line instead of
#       extracted, and the file holds megabytes as after a long run
#   (g) a burst of 200 small archives copied into the watched folder, until the last one is
#       extracted, against the loop Linux users write by hand (inotifywait piped into unzip)
#       in the same run, taking turns; the ratio is the loop's time over ours (target >= 2.0),
#       and the processor time each burst took (target: ours at or below the loop's); first
#       without a window, then with the window (`corvanta-archive-watch --autostart` on Qt's
#       offscreen screen, resuming monitoring), each twice: on all the machine's cores, and
#       pinned to two (`taskset -c 0,1` for our program and the loop alike, the smallest
#       machine here). BENCH_BURST_ONLY=1 measures (g) alone; BENCH_BURST_RUNS=N sets the
#       rounds (default 3); BENCH_BURST_CPUS=LIST pins to other cores than 0,1.
# TEMP and the XDG folders (configuration, state, data) point into a scratch folder, so the
# user's files are never touched.
# Usage: bench/bench_headless.sh
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_require python3:python3 inotifywait:inotify-tools unzip:unzip taskset:util-linux

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -j2 --target corvanta-archive-watch corvanta-archive-watch-headless

exec env -u DISPLAY -u WAYLAND_DISPLAY python3 - "$BUILD_DIR/bin" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

from benchlib import (idle_cpu_percent, resident_mb, small_archive, tree_cpu_seconds, wait_until,
                      watcher_pids)

BIN = sys.argv[1]
scratch = tempfile.TemporaryDirectory(prefix="corvanta-bench-")
S = scratch.name
TEMP, CONFIG = os.path.join(S, "temp"), os.path.join(S, "config")


# (g) pinned: every process of a side (program, watcher and extractors; the loop's shell,
# inotifywait and unzip) inherits the cores of the first.
PINNED = os.environ.get("BENCH_BURST_CPUS", "0,1")


def pinned(command, cpus):
    return ["taskset", "-c", cpus] + command if cpus else command


def start(folder, cpus=None):
    # Standard output goes nowhere: a pipe nobody reads would fill after some 600 lines and
    # hold the program.
    env = dict(os.environ, TEMP=TEMP, XDG_CONFIG_HOME=CONFIG,
               XDG_STATE_HOME=os.path.join(S, "state"), XDG_DATA_HOME=os.path.join(S, "data"))
    return subprocess.Popen(pinned([os.path.join(BIN, "corvanta-archive-watch"), "--headless",
                                    "--folder", folder], cpus),
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_window(folder, cpus=None):
    """The window on Qt's offscreen screen, resuming monitoring of folder as a log-in start
    does. No D-Bus session: balloons go to the tray icon's own, which draws nothing here."""
    with open(os.path.join(CONFIG, "Pelmorin.ini"), "w") as f:
        f.write("[Corvanta%%20Archive%%20Watch]\nFolders=%s\nOption=1\nSub=1\nMonitoring=On\n"
                % folder)
    env = dict(os.environ, TEMP=TEMP, XDG_CONFIG_HOME=CONFIG, QT_QPA_PLATFORM="offscreen",
               XDG_CACHE_HOME=os.path.join(S, "cache"), XDG_DATA_HOME=os.path.join(S, "data"),
               XDG_STATE_HOME=os.path.join(S, "state"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return subprocess.Popen(pinned([os.path.join(BIN, "corvanta-archive-watch"), "--autostart"],
                                   cpus),
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(program):
    program.send_signal(signal.SIGTERM)
    program.wait(10)


# The loop Linux users write by hand: every archive closed or moved into the folder goes to unzip.
HAND_LOOP = r"""inotifywait -m -q -e close_write,moved_to --format '%w%f' "$1" |
while IFS= read -r f; do
    case "$f" in *.zip) unzip -q -o "$f" -d "${f%.zip}" ;; esac
done"""
BURST = 200


def burst_seconds(folder, tag, pid):
    """Copies BURST small archives into folder one after another; the time until the last is
    extracted, and the processor time that process pid and its children used meanwhile."""
    stage = os.path.join(S, "burst-stage")
    os.makedirs(stage, exist_ok=True)
    sources = []
    for i in range(BURST):
        path = os.path.join(stage, "%s%03d.zip" % (tag, i))
        with open(path, "wb") as f:
            f.write(small_archive("%s%03d" % (tag, i)))
        sources.append(path)
    last = os.path.join(folder, "%s%03d" % (tag, BURST - 1))
    cpu = tree_cpu_seconds(pid)
    started = time.monotonic()
    for source in sources:
        shutil.copyfile(source, os.path.join(folder, os.path.basename(source)))
    if not wait_until(lambda: os.path.exists(os.path.join(last, "docs", "readme.txt")), 120,
                      0.002):
        sys.exit("the burst into %s was not extracted" % folder)
    elapsed = time.monotonic() - started
    cpu = tree_cpu_seconds(pid) - cpu
    time.sleep(0.2)
    for i in range(BURST):
        if not os.path.exists(os.path.join(folder, "%s%03d" % (tag, i), "hello.txt")):
            sys.exit("archive %s%03d of the burst was not extracted" % (tag, i))
    subprocess.run(["rm", "-rf", stage])
    return elapsed, cpu


def burst(ours, variant, pid, cpus=None):
    """(g): our program (already watching ours, on cpus when given) and the hand-written loop
    (on the same cpus) take turns."""
    variant += ", pinned to cores %s" % cpus if cpus else ", all %d cores" % os.cpu_count()
    loop_folder = os.path.join(S, "loop-" + variant.replace(" ", "_").replace(",", ""))
    os.makedirs(loop_folder)
    loop = subprocess.Popen(pinned(["bash", "-c", HAND_LOOP, "loop", loop_folder], cpus),
                            start_new_session=True, stdout=subprocess.DEVNULL)
    try:
        # Watching has begun once an archive written now is extracted.
        probes = 0
        while not os.path.exists(os.path.join(loop_folder, "probe%d" % (probes - 1), "hello.txt")):
            if probes == 100:
                sys.exit("the hand-written loop does not extract")
            with open(os.path.join(loop_folder, "probe%d.zip" % probes), "wb") as f:
                f.write(small_archive("probe"))
            probes += 1
            time.sleep(0.05)
        runs = int(os.environ.get("BENCH_BURST_RUNS", "3"))
        mine, theirs, cpu_mine, cpu_theirs = [], [], [], []
        for run in range(runs):
            elapsed, cpu = burst_seconds(ours, "b%d-" % run, pid)
            mine.append(elapsed)
            cpu_mine.append(cpu)
            elapsed, cpu = burst_seconds(loop_folder, "b%d-" % run, loop.pid)
            theirs.append(elapsed)
            cpu_theirs.append(cpu)
    finally:
        os.killpg(loop.pid, signal.SIGTERM)
        loop.wait(10)
    ratios = [t / m for m, t in zip(mine, theirs)]
    print("(g) %s: burst of %d small archives copied in, until the last is extracted, %d runs: "
          "ours %s s, hand-written loop %s s; ratio loop/ours %s, median %.2f (target >= 2.0)"
          % (variant, BURST, runs, " ".join("%.3f" % m for m in mine),
             " ".join("%.3f" % t for t in theirs), " ".join("%.2f" % r for r in ratios),
             statistics.median(ratios)))
    # Processor time is what a busy machine disturbs least: the time a quiet one would take.
    print("    processor time per burst (program, watcher and extractors; the loop's shell, "
          "inotifywait and unzip): ours %s s, loop %s s, median ratio ours/loop %.2f (target "
          "<= 1.0); load average %.1f"
          % (" ".join("%.2f" % c for c in cpu_mine), " ".join("%.2f" % c for c in cpu_theirs),
             statistics.median([m / t for m, t in zip(cpu_mine, cpu_theirs) if t > 0] or [0]),
             os.getloadavg()[0]))


BURST_ONLY = os.environ.get("BENCH_BURST_ONLY") == "1"
MEMORY_ONLY = os.environ.get("BENCH_MEMORY_ONLY") == "1"

# (a) start to watching, over 10 starts.
if not BURST_ONLY and not MEMORY_ONLY:
    starts = []
    for run in range(10):
        for d in (TEMP, CONFIG):
            os.makedirs(d, exist_ok=True)
        probe = os.path.join(S, "probe%d" % run)
        os.makedirs(probe)
        data = small_archive("probe")
        started = time.monotonic()
        program = start(probe)
        written = []
        def seen(entry):
            return os.path.exists(entry[0][:-4] + "/hello.txt")
        while time.monotonic() - started < 10 and not any(seen(w) for w in written):
            path = os.path.join(probe, "p%04d.zip" % len(written))
            with open(path, "wb") as f:
                f.write(data)
            written.append((path, time.monotonic()))
            time.sleep(0.005)
        time.sleep(0.5)  # earlier archives that were seen finish too
        # The first archive seen was closed after watching began, the one before it before that.
        first = min(i for i, w in enumerate(written) if seen(w))
        starts.append(written[first][1] - started)
        stop(program)
    print("(a) start to watching, median of 10: %.3f s (min %.3f, max %.3f; target <= 0.2 s)"
          % (statistics.median(starts), min(starts), max(starts)))

for d in (TEMP, CONFIG):
    os.makedirs(d, exist_ok=True)
IN = os.path.join(S, "in")
os.makedirs(IN)
program = start(IN)
try:
    if not wait_until(lambda: len(watcher_pids(TEMP)) == 1, 10, 0.01):
        sys.exit("no watcher running")
    watcher = watcher_pids(TEMP)[0]
    time.sleep(0.5)

    if not BURST_ONLY:
        # (b) one archive at a time: close -> both files on disk. Also what (e) measures from:
        # the program has extracted before, as after any start.
        delays = []
        for i in range(30):
            name = "single%02d" % i
            path = os.path.join(IN, name + ".zip")
            with open(path, "wb") as f:
                f.write(small_archive(name))
            closed = time.monotonic()
            if not wait_until(lambda: os.path.exists(os.path.join(IN, name, "docs", "readme.txt"))
                              and os.path.exists(os.path.join(IN, name, "hello.txt")), 30):
                sys.exit("archive %s was not extracted" % name)
            delays.append(time.monotonic() - closed)
        print("(b) close -> extracted, median of 30: %.3f s (min %.3f, max %.3f; target <= 0.25 s)"
              % (statistics.median(delays), min(delays), max(delays)))

    if not BURST_ONLY and not MEMORY_ONLY:
        # (c) idle.
        print("(c) idle CPU, program + watcher over 10 s: %.2f %% of one core (target 0 %%)"
              % idle_cpu_percent([program.pid, watcher]))

        # (d) memory.
        print("(d) resident memory: %.1f MB now, %.1f MB peak (target <= 15 MB)"
              % resident_mb(program.pid))

    if not BURST_ONLY:
        # (e) memory over many archives, in batches so the folder never holds thousands at once.
        count = int(os.environ.get("BENCH_ARCHIVES", "20000"))
        data = small_archive("many")
        before = resident_mb(program.pid)[0]
        batch = 200
        samples = []
        for first in range(0, count, batch):
            folder = os.path.join(IN, "many%05d" % first)
            os.makedirs(folder)
            # A folder appears after the watcher set up its watch only once it is watched: the
            # archives go in through a rename, which the watcher reports like a close.
            stage = os.path.join(S, "stage")
            os.makedirs(stage, exist_ok=True)
            names = []
            for i in range(first, min(first + batch, count)):
                path = os.path.join(stage, "m%05d.zip" % i)
                with open(path, "wb") as f:
                    f.write(data)
                names.append("m%05d" % i)
            time.sleep(0.05)
            for n in names:
                os.rename(os.path.join(stage, n + ".zip"), os.path.join(folder, n + ".zip"))
            # Two archives may be extracted at once, so the last one may be done first: the
            # folder goes only once every one of them is.
            if not wait_until(lambda: all(os.path.exists(os.path.join(folder, n, "docs",
                                                                      "readme.txt"))
                                          for n in names), 120, 0.01):
                sys.exit("batch %d was not extracted" % first)
            time.sleep(0.05)
            subprocess.run(["rm", "-rf", folder])
            done = first + len(names)
            if done % 5000 == 0 and done < count:
                samples.append("%d: %.1f MB" % (done, resident_mb(program.pid)[0]))
        time.sleep(1)
        after = resident_mb(program.pid)[0]
        print("(e) resident memory before and after %d archives: %.1f MB -> %.1f MB (growth %.2f MB;"
              " target <= 1 MB)%s" % (count, before, after, after - before,
                                      "; after " + ", ".join(samples) if samples else ""))

    if not BURST_ONLY and not MEMORY_ONLY:
        # (f) idle after a long history.
        outside = os.path.join(S, "outside")
        reports = 100000
        result = os.path.join(TEMP, "watchresult.txt")
        lines = "".join("%s/o%06d.zip\r\n" % (outside, i) for i in range(reports))
        with open(result, "a") as f:
            f.write(lines)
        log = os.path.join(TEMP, "log.txt")
        wait_until(lambda: open(log, "rb").read().count(b"o%06d.zip" % (reports - 1)) > 0, 120, 0.1)
        print("(f) idle CPU, program + watcher over 10 s after %d reports (%.1f MB result file): "
              "%.2f %% of one core (target 0 %%)"
              % (reports, os.path.getsize(result) / 1e6, idle_cpu_percent([program.pid, watcher])))

    if not MEMORY_ONLY:
        burst(IN, "headless", program.pid)
finally:
    stop(program)


def watching_burst(variant, starter, cpus):
    """(g) with a program started afresh (on cpus when given), once it extracts."""
    folder = os.path.join(S, "%s-in%s" % (variant, "-pinned" if cpus else ""))
    os.makedirs(folder)
    wait_until(lambda: not watcher_pids(TEMP), 10, 0.01)
    program = starter(folder, cpus)
    try:
        # Watching has begun once an archive written now is extracted.
        probes = 0
        while not os.path.exists(os.path.join(folder, "probe%d" % (probes - 1), "hello.txt")):
            if probes == 200:
                sys.exit("the %s does not extract" % variant)
            with open(os.path.join(folder, "probe%d.zip" % probes), "wb") as f:
                f.write(small_archive("probe"))
            probes += 1
            time.sleep(0.05)
        burst(folder, variant, program.pid, cpus)
    finally:
        stop(program)


try:
    if MEMORY_ONLY:
        sys.exit(0)
    watching_burst("headless", start, PINNED)
    watching_burst("window", start_window, None)
    watching_burst("window", start_window, PINNED)
finally:
    scratch.cleanup()
PY
