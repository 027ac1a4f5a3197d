"""bench/bench_delivery.py: the deliveries: from the upgrader and from the other servers, the
idle CPU and Cancel measurements, the machine, and the rounds of every
layout of the processes on the cores."""

import os
import platform
import shutil
import statistics
import subprocess
import time

from bench_processes import (
    ADDRESS_BOX, BARE, BenchError, CASES, CLIENTS, CONFIRM, DEVICE, IMAGE_SIZE, Lines, OK,
    PC, PHONE_ADDRESS, SERVED_NAME, SUCCESS, TFTPD, TFTP_PORT, TIMED_FETCH, UPLOAD, WAITING,
    WARNING, end_process, pinned, programs, reschedule, start)
from bench_upgrade import (
    DELIVERY_FLASH_SECONDS, DELIVERY_SCALE, log_records, md5_file, read_times, run_upgrade,
    sample, start_simulator, usage_between)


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
                    NUV_BENCH_SEND_CLOCK_LIB=programs.send_clock, **more)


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
    args = pinned(None, [programs.bare_server, BARE, str(TFTP_PORT), image, "3600"])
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
        proc = start(pinned(None, [programs.upgrader]), "nuv-upgrade", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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
