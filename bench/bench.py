#!/usr/bin/env python3
"""bench/bench.py: delivery time and CPU, idle CPU, wall time and memory of the
native upgrader against the simulated device, beside tftpd-hpa and a bare
lock-step server, on a loopback of its own and over an emulated lossy link.

Run it through bench/run, which installs what it needs and builds first.
It runs in a network namespace of its own (it re-starts itself under
`unshare --net`), so no other program's ports or traffic meet it. Every
wait has a time limit, and every process it starts is ended on the way
out, also on failure.
"""

import argparse
import fcntl
import hashlib
import json
import os
import platform
import pty
import queue
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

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


# What each screen shows on the terminal, and the keys a person presses
# there. The text is matched with the terminal's control sequences and all
# blanks taken out, since the drawing moves the cursor over blanks.
TTY_SCREENS = {
    WARNING: ("anyonusontheenduser", "\t\r"),
    PHONE_ADDRESS: ("PleaseenterIPaddress", None),  # the address is typed, then Enter
    CONFIRM: ("ConfirmUpgradetoVer", "\r"),
    WAITING: ("Firmwareuploadwillbegin", None),
    UPLOAD: ("Uploading", None),
    SUCCESS: ("UpgradeSuccessful!", "\r"),
}
CONTROL_SEQUENCE = re.compile(
    rb"\x1b(\[[0-9;?<=>]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[()*+][0-9A-Za-z]|.)|[\x00-\x1f]|\s")
# A control sequence cut off by the end of what was read so far.
UNFINISHED_SEQUENCE = re.compile(rb"\x1b(\[[0-9;?<=>]*[ -/]*|\][^\x07\x1b]*|[()*+])?$")


class Terminal:
    """The upgrader's terminal: an 80 by 24 pseudo-terminal whose output
    is read on a thread of its own, as a terminal emulator would."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.text = bytearray()  # what was drawn, without control sequences and blanks
        self.unfinished = b""    # the start of a control sequence the next read finishes
        self.searched = 0
        self.bytes_drawn = 0
        self.closed = False
        self.lock = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            with self.lock:
                if not chunk:
                    self.closed = True
                    self.lock.notify_all()
                    return
                self.bytes_drawn += len(chunk)
                data = self.unfinished + chunk
                cut = UNFINISHED_SEQUENCE.search(data)
                self.unfinished = data[cut.start():] if cut else b""
                self.text += CONTROL_SEQUENCE.sub(b"", data[:cut.start()] if cut else data)
                self.lock.notify_all()

    def wait(self, marker, limit, what):
        """Waits for `marker` to be drawn after what the last wait found."""
        wanted = marker.encode()
        deadline = time.monotonic() + limit
        with self.lock:
            while True:
                at = self.text.find(wanted, self.searched)
                if at >= 0:
                    self.searched = at + len(wanted)
                    return
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    tail = self.text[-300:].decode("utf-8", "replace")
                    raise BenchError(f"the terminal never showed {what}; its last text: {tail}")
                self.lock.wait(timeout=left)

    def send(self, keys):
        os.write(self.master, keys.encode())

    def close(self):
        for fd in (self.slave, self.master):
            try:
                os.close(fd)
            except OSError:
                pass


# Scaled by 1000 the upgrader's 30 s flash wait lasts 30 ms, and its re-query
# of the page must find the device back: the device does not pause. When
# the device fetches through a command, the simulator sees the command end
# up to 20 ms late, so those runs keep a flash wait of 0.3 s (scale 100)
# and a device flash of 0.1 s; the delivery itself runs on no clock.
FAST_SCALE = 1000
FAST_FLASH_SECONDS = 0
DELIVERY_SCALE = 100
DELIVERY_FLASH_SECONDS = 0.1


def start_simulator(work, label, fetch_delay_ms, command=None, env=None, flash_seconds=0.1,
                    cpus=None, ns=None, address=DEVICE, max_seconds=120, scheduling="normal"):
    log = os.path.join(work, label + ".log")
    image_out = os.path.join(work, label + ".image")
    for path in (log, image_out):
        if os.path.exists(path):
            os.remove(path)
    args = [SIM, "--address", address, "--port", "80", "--flash-seconds", str(flash_seconds),
            "--fetch-delay-ms", str(fetch_delay_ms), "--image-out", image_out,
            "--log", log, "--max-seconds", str(max_seconds)]
    if command:
        args += ["--tftp-command", command]
    proc = start(pinned(cpus, args, ns, scheduling), "nuv-device-sim", stdin=subprocess.DEVNULL,
                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    Lines(proc.stdout).wait(r"listening .*", 10, "the simulator's ready line")
    return proc, log, image_out


def log_records(path, event):
    out = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("event") == event:
                    out.append(record)
    except FileNotFoundError:
        pass
    return out


def process_cpu_seconds(pid):
    """utime + stime of every thread of the process, dead ones included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def process_run_ns(pid):
    """Nanoseconds on the CPU of the living threads (finer than the ticks)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def process_switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def sample(pid):
    return {"wall": time.monotonic(), "cpu": process_cpu_seconds(pid),
            "run_ns": process_run_ns(pid), "switches": process_switches(pid)}


def usage_between(a, b):
    wall = b["wall"] - a["wall"]
    return {"window_s": round(wall, 3),
            "cpu_ms_per_s": round(1000 * (b["cpu"] - a["cpu"]) / wall, 2),
            "run_ms_per_s": round((b["run_ns"] - a["run_ns"]) / 1e6 / wall, 2),
            "switches_per_s": round((b["switches"] - a["switches"]) / wall, 1)}


def wait_exit(proc, limit):
    """The exit status of `proc`, reaped within `limit` seconds."""
    try:
        return proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        raise BenchError("the upgrader did not end in time") from None


def run_upgrade(clock_scale, hooks=None, limit=60, front_end="script", cpus=None, pid_file=None,
                ns=None, pc=PC, device=DEVICE, scheduling="normal"):
    """One upgrade by the upgrader, screen by screen, through the script
    front end or on a terminal through the terminal front end. `hooks` maps
    a template to a function called with the pid when that screen opens.
    Returns the wall time to the end, the peak memory, and when each
    screen waited for arrived."""
    hooks = hooks or {}
    env = dict(os.environ, NUV_UI=front_end, NUV_HOST_ADDRESSES=pc,
               NUV_CLOCK_SCALE=str(clock_scale), TERM="xterm-256color")
    args = pinned(cpus, [UPGRADER], ns, scheduling)
    terminal = Terminal() if front_end == "tty" else None
    t0 = time.monotonic()
    if terminal:
        proc = start(args, "nuv-upgrade", stdin=terminal.slave, stdout=terminal.slave,
                     stderr=subprocess.DEVNULL, env=env)
    else:
        proc = start(args, "nuv-upgrade", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env=env)
        lines = Lines(proc.stdout)
    if pid_file:
        # Under taskset and ip netns exec the program keeps their pid.
        with open(pid_file, "w") as f:
            f.write(f"{proc.pid}\n")
    arrivals = {}

    def send(text):
        proc.stdin.write((text + "\n").encode())
        proc.stdin.flush()

    def screen(template, wait_limit=10):
        if terminal:
            terminal.wait(TTY_SCREENS[template][0], wait_limit, f"screen {template}")
            arrivals[template] = time.monotonic()
            handle = None
        else:
            handle = lines.wait(rf"open (\d+) {template}", wait_limit, f"screen {template}").group(1)
            arrivals[template] = lines.arrival
        if template in hooks:
            hooks[template](proc.pid)
        return handle

    def press_ok(template, handle):
        if terminal:
            terminal.send(TTY_SCREENS[template][1])
        else:
            send(f"click {handle} {OK}")

    try:
        h = screen(WARNING)
        press_ok(WARNING, h)
        h = screen(PHONE_ADDRESS)
        if terminal:
            terminal.send(device)
            time.sleep(0.05)
            terminal.send("\r")
        else:
            send(f'type {h} {ADDRESS_BOX} "{device}"')
            send(f"click {h} {OK}")
        h = screen(CONFIRM)
        press_ok(CONFIRM, h)
        if WAITING in hooks:
            screen(WAITING)
        if UPLOAD in hooks:
            screen(UPLOAD, limit)
        h = screen(SUCCESS, limit)
        hwm = status_kib(proc.pid, "VmHWM")
        press_ok(SUCCESS, h)
        if not terminal:
            code = int(lines.wait(r"exit (-?\d+)", 10, "the exit line").group(1))
        wall = time.monotonic() - t0
        if not terminal:
            proc.stdin.close()
        status = wait_exit(proc, 10)
        if terminal:
            code = status
        if code != 0 or status != 0:
            raise BenchError(f"the upgrader ended with {code} / {status}")
        # Its VmHWM, not the rusage of wait4: that one keeps the peak of the
        # forked Python from before the exec.
        return {"wall_s": wall, "vm_hwm_kib": hwm, "arrivals": arrivals,
                "terminal_bytes": terminal.bytes_drawn if terminal else None}
    finally:
        end_process(proc, "nuv-upgrade")
        if terminal:
            terminal.close()


def read_times(path):
    """The lines bench/timed-fetch appended, as records."""
    out = []
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            client, wall, total, size, status, cpu = line.split()
            out.append({"client": client, "wall_s": float(wall), "transfer_s": float(total),
                        "bytes": int(size), "status": int(status),
                        "cpu_s": float(cpu) / 1e9 if cpu != "nan" else None})
    return out


def md5_file(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class Context:
    """What every delivery of a run shares."""

    def __init__(self, work, image, image_md5):
        self.work = work
        self.image = image
        self.image_md5 = image_md5
        self.times = os.path.join(work, "times.txt")
        self.pid_file = os.path.join(work, "server.pid")
        self.servers = {}  # long-running servers: name -> Popen

    def fetch_env(self, **more):
        return dict(os.environ, NUV_BENCH_TIMES=self.times, NUV_BENCH_SERVER_PID_FILE=self.pid_file,
                    NUV_BENCH_SEND_CLOCK_LIB=SEND_CLOCK, **more)


def fetch_from_upgrader(ctx, client, pinning, front_end="script"):
    """A whole upgrade in which the device fetches with `client` through the timer."""
    before = len(read_times(ctx.times))
    command = f"{TIMED_FETCH} {client} {DEVICE} {{file}} {{address}} {{port}} {{name}}"
    sim, log, image_out = start_simulator(ctx.work, "upgrader-fetch", 0, command, ctx.fetch_env(),
                                          DELIVERY_FLASH_SECONDS, cpus=pinning["device"],
                                          scheduling=pinning["scheduling"])
    try:
        run = run_upgrade(DELIVERY_SCALE, front_end=front_end, cpus=pinning["server"],
                          pid_file=ctx.pid_file, scheduling=pinning["scheduling"])
    finally:
        end_process(sim, "nuv-device-sim")
        if os.path.exists(ctx.pid_file):
            os.remove(ctx.pid_file)
    fetches = log_records(log, "fetch")
    if len(fetches) != 1 or fetches[0].get("result") != "ok":
        raise BenchError(f"the simulated device's fetch failed: {fetches}")
    record = read_times(ctx.times)[before:]
    if len(record) != 1 or record[0]["status"] != 0 or md5_file(image_out) != ctx.image_md5:
        raise BenchError(f"{client}'s fetch from the upgrader is not the image: {record}")
    record[0]["terminal_bytes"] = run["terminal_bytes"]
    return record[0]


def fetch_direct(ctx, client, pinning, server, address, measure_cpu, source=DEVICE, ns=None,
                 limit=90):
    """`client` fetches the image from `server`, a process that runs by
    itself (None: one in another namespace), from `source`. The server's
    CPU is measured when `measure_cpu` says so: tftpd-hpa serves from a
    child of its own, which the benchmark does not see."""
    out = os.path.join(ctx.work, "direct-fetch.image")
    if os.path.exists(out):
        os.remove(out)
    before = len(read_times(ctx.times))
    if server is not None:
        # Its children (tftpd-hpa forks one per request) take the CPUs it
        # has when they are made.
        os.sched_setaffinity(server.pid, parse_cpus(pinning["server"]))
        reschedule(server.pid, pinning["scheduling"])
        if measure_cpu:
            with open(ctx.pid_file, "w") as f:
                f.write(f"{server.pid}\n")
    args = pinned(pinning["device"], [TIMED_FETCH, client, source, out, address, str(TFTP_PORT),
                                      SERVED_NAME], ns, pinning["scheduling"])
    try:
        subprocess.run(args, env=ctx.fetch_env(NUV_BENCH_MAX_SECONDS=str(limit)), timeout=limit + 10,
                       check=False, stdout=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise BenchError(f"{client}'s fetch from {address} did not end within {limit} s") from None
    finally:
        if os.path.exists(ctx.pid_file):
            os.remove(ctx.pid_file)
    record = read_times(ctx.times)[before:]
    if len(record) != 1 or record[0]["status"] != 0 or md5_file(out) != ctx.image_md5:
        raise BenchError(f"{client}'s fetch from {address} is not the image: {record}")
    return record[0]


def parse_cpus(text):
    return {int(c) for c in text.split(",")}


def udp_bound(address, port):
    """Whether a UDP socket is bound to address:port (or to port of 0.0.0.0)."""
    def key(a):
        return "".join(f"{int(b):02X}" for b in reversed(a.split("."))) + f":{port:04X}"
    wanted = {key(address), key("0.0.0.0")}
    with open("/proc/net/udp") as f:
        return any(line.split()[1] in wanted for line in list(f)[1:])


def wait_bound(proc, address, port, what, ns=None):
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise BenchError(f"{what} did not start: "
                             + proc.stderr.read().decode(errors="replace"))
        bound = udp_bound(address, port) if ns is None else udp_bound_in(ns, address, port)
        if bound:
            return proc
        time.sleep(0.05)
    raise BenchError(f"{what} did not bind {address}:{port} within 5 s")


def udp_bound_in(ns, address, port):
    listing = subprocess.run(["ip", "netns", "exec", ns, "cat", "/proc/net/udp"],
                             capture_output=True, text=True, timeout=10).stdout
    key = "".join(f"{int(b):02X}" for b in reversed(address.split("."))) + f":{port:04X}"
    return any(line.split()[1] == key for line in listing.splitlines()[1:] if line.split())


def start_tftpd(work, image, address, ns=None):
    if ns is None and udp_bound(address, TFTP_PORT):
        raise BenchError(f"UDP port {TFTP_PORT} of {address} (or of 0.0.0.0) is taken")
    root = os.path.join(work, "tftp-root")
    os.makedirs(root, exist_ok=True)
    os.chmod(work, 0o755)
    os.chmod(root, 0o755)
    served = os.path.join(root, SERVED_NAME)
    shutil.copyfile(image, served)
    os.chmod(served, 0o644)
    tftpd = shutil.which("in.tftpd") or "/usr/sbin/in.tftpd"
    args = [tftpd, "--foreground", "--address", f"{address}:{TFTP_PORT}", "--secure", root,
            "--user", "nobody"]
    proc = start(pinned(None, args, ns), "in.tftpd", stdin=subprocess.DEVNULL,
                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return wait_bound(proc, address, TFTP_PORT, "tftpd-hpa", ns)


def start_bare(image):
    args = pinned(None, [BARE_SERVER, BARE, str(TFTP_PORT), image, "3600"])
    proc = start(args, "nuv-bench-bare", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.PIPE)
    return wait_bound(proc, BARE, TFTP_PORT, "the bare server")


def measure_idle_cpu(work, scale, window, front_end):
    """CPU per second of the upgrader while it waits for the read request and
    while it waits out the device's flash, from one upgrade."""
    fetch_delay_ms = int(window * 1000 + 1500)
    sim, log, _ = start_simulator(work, "idle-cpu", fetch_delay_ms)
    result = {}

    def on_waiting(pid):
        time.sleep(0.5)
        a = sample(pid)
        time.sleep(window)
        result["read_request"] = usage_between(a, sample(pid))
        result["read_request"]["ended"] = time.monotonic()

    def on_upload(pid):
        deadline = time.monotonic() + 30
        while not log_records(log, "fetch"):
            if time.monotonic() > deadline:
                raise BenchError("the simulated device's fetch did not end within 30 s")
            time.sleep(0.02)
        time.sleep(0.3)
        a = sample(pid)
        time.sleep(window)
        result["flash"] = usage_between(a, sample(pid))
        result["flash"]["ended"] = time.monotonic()

    try:
        arrivals = run_upgrade(scale, {WAITING: on_waiting, UPLOAD: on_upload}, limit=60,
                               front_end=front_end)["arrivals"]
    finally:
        end_process(sim, "nuv-device-sim")
    # Both windows must lie inside their waits: the upload screen came after
    # the first, and the success screen after the second; the flash wait
    # lasts 937 ticks of 32 ms on the scaled clock.
    flash_wait = 937 * 32 / 1000 / scale
    if arrivals[UPLOAD] < result["read_request"]["ended"]:
        raise BenchError("the read request came inside the window of its wait")
    if arrivals[SUCCESS] < result["flash"]["ended"]:
        raise BenchError("the flash window did not fit inside the flash wait")
    for part in ("read_request", "flash"):
        del result[part]["ended"]
    result["clock_scale"] = scale
    result["flash_wait_s"] = round(flash_wait, 3)
    result["fetch_delay_ms"] = fetch_delay_ms
    return result


def measure_cancel(work, tries):
    """How long the upgrader takes to answer Cancel on the screen that waits
    for the read request: from the click to the failure message."""
    latencies = []
    for _ in range(tries):
        sim, _, _ = start_simulator(work, "cancel", 60000)
        env = dict(os.environ, NUV_UI="script", NUV_HOST_ADDRESSES=PC)
        proc = start(pinned(None, [UPGRADER]), "nuv-upgrade", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, env=env)
        lines = Lines(proc.stdout)

        def send(text):
            proc.stdin.write((text + "\n").encode())
            proc.stdin.flush()
        try:
            h = lines.wait(rf"open (\d+) {WARNING}", 10, "the warning").group(1)
            send(f"click {h} {OK}")
            h = lines.wait(rf"open (\d+) {PHONE_ADDRESS}", 10, "the address screen").group(1)
            send(f'type {h} {ADDRESS_BOX} "{DEVICE}"')
            send(f"click {h} {OK}")
            h = lines.wait(rf"open (\d+) {CONFIRM}", 10, "the confirm screen").group(1)
            send(f"click {h} {OK}")
            h = lines.wait(rf"open (\d+) {WAITING}", 10, "the waiting screen").group(1)
            time.sleep(0.3)
            clicked = time.monotonic()
            send(f"click {h} 2")
            lines.wait(r"msgbox .*User Abort.*", 5, "the abort message")
            latencies.append(lines.arrival - clicked)
        finally:
            end_process(proc, "nuv-upgrade")
            end_process(sim, "nuv-device-sim")
    return {"tries": tries, "median_ms": round(1000 * median(latencies), 1),
            "worst_ms": round(1000 * max(latencies), 1)}


def median(values):
    return statistics.median(values)


def machine():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    system = platform.system() + " " + platform.release()
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"') + ", " + platform.release()
    except FileNotFoundError:
        pass

    def version(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.strip()
        except (OSError, subprocess.TimeoutExpired):
            return "unknown"
    return {"cpu": cpu, "cores": os.cpu_count(), "system": system,
            "load_average_at_start": [round(x, 2) for x in os.getloadavg()],
            "curl": version(["curl", "--version"]).split("\n")[0].split(" (")[0],
            "atftp": version(["dpkg-query", "-W", "-f=${Version}", "atftp"]),
            "tftpd_hpa": version(["dpkg-query", "-W", "-f=${Version}", "tftpd-hpa"])}


def summarize(runs, client):
    """Medians of one server's runs with one client."""
    times = [r["transfer_s"] for r in runs]
    out = {"runs": len(runs), "time_s": median(times), "best_s": min(times),
           "wall_s": median([r["wall_s"] for r in runs]),
           "mb_per_s": IMAGE_SIZE / median(times) / 1e6, "samples": runs}
    cpus = [r["cpu_s"] for r in runs if r.get("cpu_s") is not None]
    if cpus and len(cpus) == len(runs):
        out["cpu_s"] = median(cpus)
        blocks = IMAGE_SIZE // CLIENTS[client]["block"] + 1
        out["cpu_us_per_block"] = median(cpus) / blocks * 1e6
    return out


def ratio(a, b):
    return round(a / b, 3) if a and b else None


# The pictures of the machine, each a layout of the processes on its cores
# and a scheduling.
LAYOUTS = {
    "one_core": "all processes on one core, at real-time priority (each step runs to its end)",
    "one_core_normal": "all processes on one core, under the ordinary scheduler (nice -20)",
    "two_cores": "the server on one core, the device and its client on the other, "
                 "at real-time priority",
}


def pinnings(available):
    """Every process on one core (with each scheduling), and the server on
    one core with the device and its client on another."""
    cpus = sorted(available)
    first = str(cpus[0])
    out = {"one_core": {"server": first, "device": first, "scheduling": "fifo"},
           "one_core_normal": {"server": first, "device": first, "scheduling": "normal"}}
    if len(cpus) > 1:
        out["two_cores"] = {"server": first, "device": str(cpus[1]), "scheduling": "fifo"}
    return out


def measure_deliveries(ctx, runs, layout):
    """Every case of CASES on every layout, in rounds: each round runs them
    all, in the reverse order of the round before."""
    plan = [(pin, case, client, server) for pin in layout for case, client, servers in CASES
            for server in servers]
    samples = {key: [] for key in plan}
    for i in range(runs):
        for pin, case, client, server in (plan if i % 2 == 0 else list(reversed(plan))):
            pinning = layout[pin]
            if server == "upgrader":
                run = fetch_from_upgrader(ctx, client, pinning)
            elif server == "upgrader_tty":
                run = fetch_from_upgrader(ctx, client, pinning, front_end="tty")
            elif server == "bare":
                run = fetch_direct(ctx, client, pinning, ctx.servers["bare"], BARE, True)
            else:
                run = fetch_direct(ctx, client, pinning, ctx.servers["tftpd_hpa"], TFTPD, False)
            samples[(pin, case, client, server)].append(run)
            shown = run["transfer_s"] * 1000
            cpu = f", server CPU {run['cpu_s'] * 1000:.1f} ms" if run.get("cpu_s") is not None else ""
            print(f"round {i + 1}/{runs} {pin} {case} {server}: {shown:.1f} ms{cpu}", flush=True)
    out = {}
    for (pin, case, client, server), runs_of in samples.items():
        out.setdefault(pin, {}).setdefault(case, {"client": client})[server] = summarize(runs_of, client)
    return out


# ---- the lossy link ----------------------------------------------------------

def lossy_hosts(link_program, seed, tag):
    """Two namespaces joined by the emulated link; its process and names."""
    pc, device = f"nuvbench-{tag}-pc", f"nuvbench-{tag}-dev"
    for ns in (pc, device):
        ip("netns", "add", ns)
        namespaces.append(ns)
        ip("-n", ns, "link", "set", "lo", "up")
    link = start(pinned(None, [link_program, "--a", f"{pc}:nuvb0", "--b", f"{device}:nuvb0",
                  "--delay-ms", str(LOSSY_DELAY_MS), "--loss", str(LOSSY_LOSS_PERCENT),
                  "--seed", str(seed), "--max-seconds", str(LOSSY_LIMIT_S + 60)]),
                 "nuv-lossy-link", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                 stderr=subprocess.STDOUT)
    Lines(link.stdout).wait(r"ready", 10, "the lossy link")
    for address in (LOSSY_PC, LOSSY_TFTPD):
        ip("-n", pc, "address", "add", f"{address}/24", "dev", "nuvb0")
    ip("-n", pc, "link", "set", "nuvb0", "up")
    ip("-n", device, "address", "add", f"{LOSSY_DEVICE}/24", "dev", "nuvb0")
    ip("-n", device, "link", "set", "nuvb0", "up")
    return link, pc, device


def lossy_run(ctx, link_program, server, seed):
    """One delivery with curl in 512-byte blocks over the emulated link."""
    link, pc, device = lossy_hosts(link_program, seed, f"{os.getpid()}-{seed}-{server}")
    nowhere = {"server": None, "device": None, "scheduling": "normal"}
    try:
        if server == "tftpd_hpa":
            tftpd = start_tftpd(ctx.work, ctx.image, LOSSY_TFTPD, ns=pc)
            try:
                return fetch_direct(ctx, "curl512", nowhere, None, LOSSY_TFTPD, False,
                                    source=LOSSY_DEVICE, ns=device, limit=LOSSY_LIMIT_S)
            finally:
                end_process(tftpd, "in.tftpd")
        before = len(read_times(ctx.times))
        command = f"{TIMED_FETCH} curl512 {LOSSY_DEVICE} {{file}} {{address}} {{port}} {{name}}"
        env = ctx.fetch_env(NUV_BENCH_MAX_SECONDS=str(LOSSY_LIMIT_S))
        sim, log, image_out = start_simulator(ctx.work, "lossy", 0, command, env, DELIVERY_FLASH_SECONDS,
                                              ns=device, address=LOSSY_DEVICE,
                                              max_seconds=LOSSY_LIMIT_S + 60)
        try:
            run_upgrade(DELIVERY_SCALE, limit=LOSSY_LIMIT_S, ns=pc, pc=LOSSY_PC, device=LOSSY_DEVICE)
        finally:
            end_process(sim, "nuv-device-sim")
        record = read_times(ctx.times)[before:]
        if len(record) != 1 or record[0]["status"] != 0 or md5_file(image_out) != ctx.image_md5:
            raise BenchError(f"the fetch from the upgrader over the lossy link failed: {record}")
        return record[0]
    finally:
        end_process(link, "nuv-lossy-link")
        remove_namespace(pc)
        remove_namespace(device)


def measure_lossy(ctx, link_program, runs):
    samples = {"upgrader": [], "tftpd_hpa": []}
    for i in range(runs):
        # The same seed for both: the same draws of loss, packet by packet.
        for server in (["upgrader", "tftpd_hpa"] if i % 2 == 0 else ["tftpd_hpa", "upgrader"]):
            run = lossy_run(ctx, link_program, server, seed=i + 1)
            samples[server].append(run)
            print(f"lossy {i + 1}/{runs} {server}: {run['transfer_s']:.2f} s", flush=True)
    out = {"runs": runs, "delay_ms": LOSSY_DELAY_MS, "loss_percent_each_way": LOSSY_LOSS_PERCENT}
    for server, runs_of in samples.items():
        out[server] = summarize(runs_of, "curl512")
    out["ratio"] = ratio(out["upgrader"]["time_s"], out["tftpd_hpa"]["time_s"])
    return out


def find_lossy_link(build):
    for path in (os.path.join(build, "tests", "nuv-lossy-link"),
                 os.path.join(build, "tests", "lan", "nuv-lossy-link")):
        if os.access(path, os.X_OK):
            return path
    return None


# ---- the report --------------------------------------------------------------

TARGETS = [
    # key, what, limit
    ("ratio_lockstep_vs_tftpd_hpa", "512-byte lock-step delivery over tftpd-hpa's", 0.9),
    ("ratio_lockstep_vs_bare", "512-byte lock-step delivery over the bare loop's", 1.3),
    ("cpu_ratio_vs_bare", "the upgrader's CPU per delivery over the bare loop's", 1.5),
    ("ratio_windowed_vs_tftpd_hpa", "windowed delivery over tftpd-hpa's, same client", 0.3),
    ("ratio_tty_vs_script", "delivery under the terminal front end over the script front end's", 1.1),
    ("idle_cpu_read_request_ms_per_s", "CPU while waiting for the read request, ms/s", 5.0),
    ("idle_cpu_flash_ms_per_s", "CPU while waiting for the flash, ms/s", 5.0),
]


def paired_ratio(a, b, field="transfer_s"):
    """The median of the rounds' ratios of `a` over `b`. Both ran in each
    round, close together, so a machine whose speed drifts during the run
    (other work comes and goes) moves both alike."""
    pairs = [x[field] / y[field] for x, y in zip(a["samples"], b["samples"])
             if x.get(field) and y.get(field)]
    if not pairs or len(pairs) != len(a["samples"]):
        return None
    return round(median(pairs), 3)


def delivery_ratios(pin_results):
    """The delivery figures of the targets, from one layout's runs."""
    lock, window = pin_results["lockstep"], pin_results["windowed"]
    return {
        "ratio_lockstep_vs_tftpd_hpa": paired_ratio(lock["upgrader"], lock["tftpd_hpa"]),
        "ratio_lockstep_vs_bare": paired_ratio(lock["upgrader"], lock["bare"]),
        "cpu_ratio_vs_bare": paired_ratio(lock["upgrader"], lock["bare"], "cpu_s"),
        "ratio_windowed_vs_tftpd_hpa": paired_ratio(window["upgrader"], window["tftpd_hpa"]),
        "ratio_tty_vs_script": paired_ratio(lock["upgrader_tty"], lock["upgrader"]),
        "lockstep_script_ms": round(lock["upgrader"]["time_s"] * 1000, 2),
        "lockstep_tty_ms": round(lock["upgrader_tty"]["time_s"] * 1000, 2),
    }


def headline(results):
    """The top-level figures: the one-core runs', and the same from two
    cores beside them."""
    top = delivery_ratios(results["delivery"]["one_core"])
    top["idle_cpu_read_request_ms_per_s"] = results["idle_cpu"]["script"]["read_request"]["run_ms_per_s"]
    top["idle_cpu_flash_ms_per_s"] = results["idle_cpu"]["script"]["flash"]["run_ms_per_s"]
    top["targets"] = {key: {"what": what, "value": top[key], "at_most": limit,
                            "met": top[key] is not None and top[key] <= limit}
                      for key, what, limit in TARGETS}
    for pin in ("one_core_normal", "two_cores"):
        if pin in results["delivery"]:
            top[pin] = delivery_ratios(results["delivery"][pin])
    return top


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def delivery_rows(pin_results):
    rows = []
    for case, client, servers in CASES:
        c = pin_results[case]
        base = c["tftpd_hpa"]["time_s"]
        for server in servers:
            s = c[server]
            cpu = ""
            if "cpu_s" in s:
                cpu = f"{ms(s['cpu_s'])} ({s['cpu_us_per_block']:.1f} µs/block)"
            rows.append(f"| {CLIENTS[client]['what']} | {SERVER_NAMES[server]} | {ms(s['time_s'])} "
                        f"({s['mb_per_s']:.1f} MB/s) | {ms(s['best_s'])} | {cpu} | "
                        f"{s['time_s'] / base:.2f} |")
    return rows


def cpu_cell(usage):
    return (f"{usage['run_ms_per_s']:.1f} ms/s ({usage['cpu_ms_per_s']:.1f} in clock ticks), "
            f"{usage['switches_per_s']:.0f} context switches/s")


def markdown(results):
    m = results["machine"]
    d = results["delivery"]
    lines = [
        f"Measured {results['date']} on {m['cpu']} ({m['cores']} cores), {m['system']}; "
        f"load average {m['load_average_at_start'][0]} at the start (other work on the machine). "
        f"Clients {m['curl']} and atftp {m['atftp']}; tftpd-hpa {m['tftpd_hpa']}; "
        f"{results['runs']} alternating rounds, medians; the whole run took "
        f"{results['bench_wall_s'] / 60:.1f} min.",
        "",
        "Targets, all processes on one core (\"met\" for the real-time priority); each ratio "
        "is the median of the rounds' ratios:",
        "",
        "| figure | real-time priority | ordinary scheduler | at most | met |",
        "|---|---|---|---|---|",
    ]

    def figure(value):
        return "n/a" if value is None else f"{value:.3g}"
    normal = results.get("one_core_normal", {})
    for key, t in results["targets"].items():
        lines.append(f"| {t['what']} | {figure(t['value'])} | "
                     f"{figure(normal[key]) if key in normal else ''} | {t['at_most']} | "
                     f"{'yes' if t['met'] else 'NO'} |")
    for pin, title in LAYOUTS.items():
        if pin not in d:
            continue
        lines += ["", f"Delivery of the {IMAGE_SIZE:,}-byte image, {title}:", "",
                  "| client | server | median | best | server CPU per delivery | over tftpd-hpa |",
                  "|---|---|---|---|---|---|"]
        lines += delivery_rows(d[pin])
    lossy = results.get("lossy")
    if lossy and "upgrader" in lossy:
        lines += ["", f"Over the emulated lossy link ({lossy['delay_ms']} ms each way, "
                      f"{lossy['loss_percent_each_way']}% of packets lost each way, curl in 512-byte "
                      f"blocks, {lossy['runs']} run{'s' if lossy['runs'] != 1 else ''} each, "
                      f"the same draws for both): upgrader "
                      f"{lossy['upgrader']['time_s']:.2f} s, tftpd-hpa {lossy['tftpd_hpa']['time_s']:.2f} s, "
                      f"ratio {lossy['ratio']:.3f}."]
    elif lossy:
        lines += ["", f"Lossy link: {lossy['skipped']}."]
    c = results["idle_cpu"]
    u = results["upgrade"]
    lines += ["", "| while the upgrader waits | script front end | terminal front end |", "|---|---|---|"]
    lines.append(f"| for the read request | {cpu_cell(c['script']['read_request'])} | "
                 f"{cpu_cell(c['tty']['read_request'])} |")
    lines.append(f"| for the device's flash (clock scale {c['script']['clock_scale']}) | "
                 f"{cpu_cell(c['script']['flash'])} | {cpu_cell(c['tty']['flash'])} |")
    cancel = results["cancel"]
    lines += ["", f"Cancel on the screen that waits for the read request is answered in "
                  f"{cancel['median_ms']:.0f} ms (median; worst {cancel['worst_ms']:.0f} ms "
                  f"of {cancel['tries']}). One whole upgrade, flash wait scaled away: "
                  f"{u['wall_s'] * 1000:.0f} ms; peak memory {u['vm_hwm_kib'] / 1024:.1f} MiB "
                  f"(VmHWM, highest of {len(u['runs'])})."]
    lines += [
        "",
        "The delivery tables give medians over the rounds, and the ratio of those medians to "
        "tftpd-hpa's. Times: the client's transfer time, its start-up and exit left out: curl's own, and "
        "for atftp, which reports none, the span from its read request to its last ACK. "
        "The upgrader serves inside a whole upgrade of the simulated "
        "device, which runs the client; the other servers are fetched from directly. Server "
        "CPU: run time of all the server's threads from just before the client starts to just "
        "after it ends (schedstat); tftpd-hpa serves from a child per request, which is not "
        "measured. Idle CPU: "
        f"run time of all threads over {c['script']['read_request']['window_s']:.0f} s windows "
        "inside each wait, per second of waiting; the flash wait sleeps 32 ms a step whatever "
        "the clock scale. Real-time priority: SCHED_FIFO 1, where each process runs until it "
        "waits, none preempts another and no other work runs between their steps; ordinary "
        "scheduler: at nice -20, where a process woken by a datagram may preempt its sender "
        "(the idle, Cancel and whole-upgrade runs too). The bench runs in a network namespace "
        "of its own; the harness itself stays off the first core.",
    ]
    return "\n".join(lines) + "\n"


def private_loopback():
    """Makes the loopback of this namespace the bench's: up, and sending
    from the device's address, so that a client that cannot choose its
    source address still fetches as the device."""
    if os.environ.get("NUV_BENCH_NETNS") != "1":
        raise BenchError("not in the bench's own network namespace")
    with open("/proc/net/dev") as f:
        links = [line.split(":")[0].strip() for line in f if ":" in line]
    if links != ["lo"]:
        raise BenchError(f"this namespace is not the bench's own: it has {links}")
    ip("link", "set", "lo", "up")
    # An address other than 127.0.0.1 lets the name lookups that ask for
    # configured addresses (tftpd-hpa's) find IPv4 here.
    ip("address", "add", f"{DEVICE}/32", "dev", "lo")
    ip("route", "replace", "local", "127.0.0.0/8", "dev", "lo", "proto", "kernel", "scope", "host",
       "src", DEVICE, "table", "local")


def main():
    global UPGRADER, SIM, BARE_SERVER, SEND_CLOCK
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=11, help="rounds of every delivery (default 11)")
    parser.add_argument("--lossy-runs", type=int, default=1,
                        help="runs of each server over the lossy link, where tftpd-hpa takes "
                             "about 100 s a run; 0 leaves it out (default 1)")
    parser.add_argument("--lossy-link", help="the link emulator (default: nuv-lossy-link of the build)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"),
                        help="build folder with nuv-upgrade, nuv-device-sim and the bench's own "
                             "programs (default build/bench)")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"),
                        help="folder for results.md and results.json (default build/bench-results)")
    parser.add_argument("--cpu-window", type=float, default=4.0,
                        help="seconds of each idle CPU measurement (default 4)")
    parser.add_argument("--cpu-clock-scale", type=int, default=5,
                        help="clock scale of the idle CPU runs; their flash wait lasts 30 s / scale "
                             "(default 5)")
    opts = parser.parse_args()
    if opts.runs < 1 or opts.runs > 100:
        parser.error("--runs must be from 1 to 100")
    if opts.lossy_runs < 0 or opts.lossy_runs > 20:
        parser.error("--lossy-runs must be from 0 to 20")
    if 30 / opts.cpu_clock_scale < opts.cpu_window + 1:
        parser.error("the flash wait (30 s / --cpu-clock-scale) must exceed --cpu-window by 1 s")
    if os.geteuid() != 0:
        raise BenchError("run it as root: it makes network namespaces, and the device listens on port 80")
    if os.environ.get("NUV_BENCH_NETNS") != "1":
        os.environ["NUV_BENCH_NETNS"] = "1"
        os.execvp("unshare", ["unshare", "--net", "--", sys.executable] + sys.argv)
    private_loopback()
    began = time.monotonic()
    UPGRADER = os.path.join(opts.build, "nuv-upgrade")
    SIM = os.path.join(opts.build, "nuv-device-sim")
    BARE_SERVER = os.path.join(opts.build, "bench", "nuv-bench-bare")
    SEND_CLOCK = os.path.join(opts.build, "bench", "libnuv-bench-send-clock.so")
    image = os.path.join(opts.build, "firmware", "nuv-release.bin")
    for path in (UPGRADER, SIM, BARE_SERVER, SEND_CLOCK, image):
        if not os.path.exists(path):
            raise BenchError(f"{path} is missing; build first (bench/run does)")
    if os.path.getsize(image) != IMAGE_SIZE:
        raise BenchError(f"{image} is not the {IMAGE_SIZE}-byte release image")
    link_program = opts.lossy_link or find_lossy_link(opts.build)

    available = os.sched_getaffinity(0)
    layout = pinnings(available)
    # The harness itself keeps off the first core, where the server runs.
    if len(available) > 1:
        os.sched_setaffinity(0, set(sorted(available)[1:]))

    os.makedirs(opts.out, exist_ok=True)
    results = {"date": time.strftime("%Y-%m-%d %H:%M"), "machine": machine(), "runs": opts.runs,
               "layouts": layout}
    with tempfile.TemporaryDirectory(prefix="nuv-bench-") as work:
        ctx = Context(work, image, md5_file(image))
        ctx.servers["tftpd_hpa"] = start_tftpd(work, image, TFTPD)
        ctx.servers["bare"] = start_bare(image)
        try:
            results["delivery"] = measure_deliveries(ctx, opts.runs, layout)
        finally:
            end_process(ctx.servers["tftpd_hpa"], "in.tftpd")
            end_process(ctx.servers["bare"], "nuv-bench-bare")

        results["idle_cpu"] = {}
        for front_end in ("script", "tty"):
            print(f"idle CPU, {front_end} front end ...", flush=True)
            results["idle_cpu"][front_end] = measure_idle_cpu(work, opts.cpu_clock_scale,
                                                              opts.cpu_window, front_end)
        print("Cancel ...", flush=True)
        results["cancel"] = measure_cancel(work, 5)

        runs = []
        for i in range(opts.runs):
            sim, log, image_out = start_simulator(work, "whole", 0, flash_seconds=FAST_FLASH_SECONDS)
            try:
                run = run_upgrade(FAST_SCALE)
                del run["arrivals"]
                runs.append(run)
            finally:
                end_process(sim, "nuv-device-sim")
            if md5_file(image_out) != ctx.image_md5:
                raise BenchError("the device did not receive the image")
            print(f"upgrade {i + 1}/{opts.runs}: {runs[-1]['wall_s'] * 1000:.0f} ms", flush=True)
        results["upgrade"] = {
            "runs": runs, "clock_scale": FAST_SCALE, "device_flash_s": FAST_FLASH_SECONDS,
            "fetch": "the simulator's own client",
            "wall_s": median([r["wall_s"] for r in runs]),
            "vm_hwm_kib": max(r["vm_hwm_kib"] for r in runs)}

        if opts.lossy_runs == 0:
            results["lossy"] = {"skipped": "left out (--lossy-runs 0)"}
        elif link_program is None:
            results["lossy"] = {"skipped": "not measured: this tree has no link emulator (nuv-lossy-link)"}
        else:
            results["lossy"] = measure_lossy(ctx, link_program, opts.lossy_runs)

    results["bench_wall_s"] = round(time.monotonic() - began, 1)
    top = headline(results)
    results = {**top, **results}
    table = markdown(results)
    with open(os.path.join(opts.out, "results.md"), "w") as f:
        f.write(table)
    with open(os.path.join(opts.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
        f.write("\n")
    print()
    print(table, end="")
    print(f"\nwritten: {opts.out}/results.md, {opts.out}/results.json")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    try:
        main()
    except BenchError as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
    finally:
        end_all()
