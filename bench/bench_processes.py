"""bench/bench_processes.py: the fixed addresses, sizes and screens, the processes the bench starts
and ends, their scheduling and pinning, the network namespaces, and the
reader of the upgrader's protocol lines."""

import os
import queue
import re
import signal
import subprocess
import threading
import time
import types


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMED_FETCH = os.path.join(ROOT, "bench", "timed-fetch")

PC = "127.0.100.1"          # the upgrader's address
DEVICE = "127.0.100.2"      # the simulated device, port 80, and every client
TFTPD = "127.0.101.1"       # tftpd-hpa, port 69
BARE = "127.0.102.1"        # the bare lock-step server, port 69
TFTP_PORT = 69
IMAGE_SIZE = 751211
SERVED_NAME = "nuv-release.bin"  # the name the other servers serve the image under

WARNING, PHONE_ADDRESS, CONFIRM, WAITING, UPLOAD, SUCCESS = 139, 305, 103, 114, 110, 111
OK, ADDRESS_BOX = 1, 1000

# What each client asks for. The delivery's time is the client's transfer
# time, which leaves out its start-up and exit: curl's own, and for atftp,
# which reports none, the span from its read request to its last ACK
# (bench/send_clock.cpp, preloaded).
CLIENTS = {
    "curl512": {"what": "curl, 512-byte blocks in lock step", "block": 512},
    "curl1428": {"what": "curl asking blksize 1428", "block": 1428},
    "atftp-window": {"what": "atftp asking windowsize 16 and blksize 1428", "block": 1428},
}
# The deliveries compared: a client, and the servers it fetches from.
CASES = [
    ("lockstep", "curl512", ["upgrader", "upgrader_tty", "bare", "tftpd_hpa"]),
    ("blksize", "curl1428", ["upgrader", "bare", "tftpd_hpa"]),
    ("windowed", "atftp-window", ["upgrader", "bare", "tftpd_hpa"]),
]
SERVER_NAMES = {"upgrader": "upgrader (script front end)", "upgrader_tty": "upgrader (terminal front end)",
                "bare": "bare lock-step loop", "tftpd_hpa": "tftpd-hpa"}

# The emulated LAN: one-way delay and loss in each direction. Half a percent
# each way loses about one exchange in a hundred.
LOSSY_DELAY_MS = 0.3
LOSSY_LOSS_PERCENT = 0.5
LOSSY_PC, LOSSY_TFTPD, LOSSY_DEVICE = "10.77.0.1", "10.77.0.3", "10.77.0.2"
LOSSY_LIMIT_S = 280

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
started = []  # processes of ours still to be ended: (Popen, name)
namespaces = []  # named network namespaces of ours still to be removed
# The programs measured, in the build folder that main() is given (--build).
programs = types.SimpleNamespace(upgrader=None, sim=None, bare_server=None, send_clock=None,
                                 fleet=None)


class BenchError(Exception):
    pass


def end_process(proc, name):
    """Ends a process group we started: SIGTERM, then SIGKILL after 3 s."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait(timeout=3)
    if (proc, name) in started:
        started.remove((proc, name))


def end_all():
    for proc, name in list(started):
        end_process(proc, name)
    for ns in list(namespaces):
        remove_namespace(ns)


def start(args, name, **kwargs):
    proc = subprocess.Popen(args, start_new_session=True, **kwargs)
    started.append((proc, name))
    return proc


ALL_CPUS = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))


# How the measured processes are scheduled. "fifo": at the lowest real-time
# priority, where each runs until it waits, none preempts another and no
# other work on the machine runs between their steps: the delivery then
# costs what the client's and the server's steps cost, run by run.
# "normal": under the ordinary scheduler, where a process woken by a
# datagram may preempt its sender, at nice -20 so that other work on the
# machine takes little of their core.
def scheduled(scheduling, args):
    if scheduling == "fifo":
        return ["chrt", "--fifo", "1"] + args
    return ["nice", "-n", "-20"] + args


def reschedule(pid, scheduling):
    """Gives a running process (and the children it makes from now on)
    the scheduling of `scheduling`."""
    if scheduling == "fifo":
        os.sched_setscheduler(pid, os.SCHED_FIFO, os.sched_param(1))
    else:
        os.sched_setscheduler(pid, os.SCHED_OTHER, os.sched_param(0))
        os.setpriority(os.PRIO_PROCESS, pid, -20)


def pinned(cpus, args, ns=None, scheduling="normal"):
    """args run on `cpus` (a taskset list; None: on any), scheduled as
    `scheduling` says, inside network namespace `ns` when given."""
    args = scheduled(scheduling, ["taskset", "-c", cpus or ALL_CPUS] + args)
    if ns is not None:
        args = ["ip", "netns", "exec", ns] + args
    return args


def ip(*args):
    result = subprocess.run(["ip"] + list(args), capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        raise BenchError(f"ip {' '.join(args)}: {result.stderr.strip()}")


def remove_namespace(ns):
    subprocess.run(["ip", "netns", "delete", ns], capture_output=True, timeout=10)
    if ns in namespaces:
        namespaces.remove(ns)


class Lines:
    """The lines of a child's standard output, read on a thread of their own."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []  # "+seconds line", for the messages of failures
        self.t0 = time.monotonic()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            self.queue.put((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
        self.queue.put(None)

    def wait(self, pattern, limit, what):
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BenchError(f"timed out after {limit} s waiting for {what}; saw: "
                                 + " | ".join(self.seen[-8:]))
            try:
                item = self.queue.get(timeout=left)
            except queue.Empty:
                continue
            if item is None:
                raise BenchError(f"the program ended while waiting for {what}; saw: "
                                 + " | ".join(self.seen[-8:]))
            arrival, line = item
            self.seen.append(f"+{arrival - self.t0:.3f} {line}")
            match = re.fullmatch(pattern, line)
            if match:
                self.arrival = arrival
                return match
            if line.startswith("msgbox ") or line.startswith("error "):
                raise BenchError(f"unexpected '{line}' while waiting for {what}")
