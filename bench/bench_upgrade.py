"""bench/bench_upgrade.py: the upgrader under the terminal front end, the simulated device, the
process figures read from /proc, and one whole upgrade."""

import fcntl
import hashlib
import json
import os
import pty
import re
import struct
import subprocess
import termios
import threading
import time

from bench_processes import (
    ADDRESS_BOX, BenchError, CLOCK_TICKS, CONFIRM, DEVICE, Lines, OK, PC, PHONE_ADDRESS,
    SUCCESS, UPLOAD, WAITING, WARNING, end_process, pinned, programs, start)


# What each screen shows on the terminal, and the keys a person presses
# there. The text is matched with the terminal's control sequences and all
# blanks taken out, since the drawing moves the cursor over blanks.
TTY_SCREENS = {
    WARNING: ("anyonusontheenduser", "\t\r"),
    PHONE_ADDRESS: ("PleaseenterIPaddress", None),  # the address is typed, then Enter
    CONFIRM: ("ConfirmUpgradetoVer", "\r"),
    WAITING: ("Firmwareuploadwillbegin", None),
    # The upload screen's title: "Uploading ..." while blocks go out, then
    # "Updating ..." for the flash wait. A delivery of a few milliseconds
    # may be over before the terminal draws its next frame, so only what
    # both titles share is looked for.
    UPLOAD: ("TargetFirmwaretoNUV@", None),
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
    args = [programs.sim, "--address", address, "--port", "80", "--flash-seconds", str(flash_seconds),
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
    args = pinned(cpus, [programs.upgrader], ns, scheduling)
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
