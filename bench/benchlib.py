"""Helpers shared by the benchmarks that run the programs and read their figures from /proc."""

import io
import os
import time
import zipfile

TICKS = os.sysconf("SC_CLK_TCK")


def small_archive(tag):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("hello.txt", b"hello %s\n" % tag.encode())
        z.writestr("docs/readme.txt", b"read me\n" * 50)
    return buffer.getvalue()


def cpu_seconds(pid):
    """User plus system CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_kb(pid, key):
    """A figure of /proc/<pid>/status such as VmRSS or VmHWM, in kB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def idle_cpu_percent(pids, seconds=10.0, settle=2.0):
    """CPU time of the processes over `seconds` after `settle`, in percent of one core."""
    time.sleep(settle)
    before = sum(cpu_seconds(pid) for pid in pids)
    time.sleep(seconds)
    return (sum(cpu_seconds(pid) for pid in pids) - before) / seconds * 100


def resident_mb(pid):
    """Resident memory of the process now and at its peak, in MB."""
    return memory_kb(pid, "VmRSS") / 1024, memory_kb(pid, "VmHWM") / 1024


def watcher_pids(temp):
    """The running watchers serving the temporary folder temp (their working folder)."""
    folder = os.path.realpath(temp)
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink("/proc/%s/exe" % pid).removesuffix(" (deleted)")
            if os.path.basename(exe) == "CorvantaWrapper" and \
                    os.readlink("/proc/%s/cwd" % pid) == folder:
                pids.append(int(pid))
        except OSError:
            pass
    return pids


def wait_until(condition, limit, step=0.001):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return False


def tree_cpu_seconds(root):
    """CPU time of a process and all its descendants, the running ones and those already
    ended and waited for (counted in their parent's children's times)."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(pid), fields))
    total, stack = 0, [root]
    try:
        with open("/proc/%d/stat" % root) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    total += sum(int(v) for v in fields[11:15])
    while stack:
        for pid, fields in children.get(stack.pop(), []):
            total += sum(int(v) for v in fields[11:15])
            stack.append(pid)
    return total / TICKS
