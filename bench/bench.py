#!/usr/bin/env python3
"""bench/bench.py: delivery time and CPU, idle CPU, wall time and memory of the
native upgrader against the simulated device, beside tftpd-hpa and a bare
lock-step server, on a loopback of its own and over an emulated lossy link;
and nuv-fleet discover beside nmap on a /24 and a /22 (as root and as an
ordinary user) and beside arp-scan on a /16, on namespaces of its own.

Run it through bench/run, which installs what it needs and builds first.
It runs in a network namespace of its own (it re-starts itself under
`unshare --net`), so no other program's ports or traffic meet it. Every
wait has a time limit, and every process it starts is ended on the way
out, also on failure.
"""

import argparse
import json
import os
import signal
import sys
import tempfile
import time

# The bench's parts, one module each beside this file: the processes and
# the fixed addresses (bench_processes), one whole upgrade (bench_upgrade),
# the deliveries and the idle and Cancel figures (bench_delivery), the
# lossy link (bench_lossy), the report (bench_report) and discover beside
# nmap (bench_discover, with its own report).
from bench_processes import (
    ALL_CPUS, BenchError, DEVICE, IMAGE_SIZE, ROOT, TFTPD, end_all, end_process, ip, programs)
from bench_upgrade import FAST_FLASH_SECONDS, FAST_SCALE, md5_file, run_upgrade, start_simulator
from bench_delivery import (
    Context, machine, measure_cancel, measure_deliveries, measure_idle_cpu, median,
    pinnings, start_bare, start_tftpd)
from bench_lossy import find_lossy_link, measure_lossy
from bench_report import headline, markdown
from bench_discover import NETWORKS as DISCOVER_NETWORKS, discover_markdown, measure_discover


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


def run_discover(opts, began):
    """discover beside nmap; its own discover.md and discover.json."""
    for path in (programs.fleet, programs.upgrader, programs.sim):
        if not os.path.exists(path):
            raise BenchError(f"{path} is missing; build first (bench/run does)")
    # Every core, as a person's run has them (the delivery runs keep the
    # harness off the first).
    os.sched_setaffinity(0, {int(c) for c in ALL_CPUS.split(",")})
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="nuv-bench-discover-") as work:
        results = measure_discover(opts.discover_runs, work, opts.discover_ranges.split(","))
    results["date"] = time.strftime("%Y-%m-%d %H:%M")
    results["machine"] = machine()
    results["load_average_at_start"] = round(load, 2)
    results["wall_s"] = round(time.monotonic() - began, 1)
    table = discover_markdown(results, results["machine"], load)
    with open(os.path.join(opts.out, "discover.md"), "w") as f:
        f.write(table)
    with open(os.path.join(opts.out, "discover.json"), "w") as f:
        json.dump(results, f, indent=2)
        f.write("\n")
    print()
    print(table, end="")
    print(f"\nwritten: {opts.out}/discover.md, {opts.out}/discover.json")


def main():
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
    parser.add_argument("--discover-runs", type=int, default=3,
                        help="rounds of discover beside nmap on a /24 and a /22 and arp-scan on "
                             "a /16 (default 3); 0 leaves it out")
    parser.add_argument("--discover-ranges", default="/24,/22,/16",
                        help="which of discover's ranges to measure, by prefix length, comma "
                             "separated (default /24,/22,/16; /16 alone: the sweep beside "
                             "arp-scan)")
    parser.add_argument("--only", choices=["discover"],
                        help="run only this part: discover (about ten minutes)")
    opts = parser.parse_args()
    if opts.discover_runs < 0 or opts.discover_runs > 20:
        parser.error("--discover-runs must be from 0 to 20")
    if opts.only == "discover" and opts.discover_runs == 0:
        parser.error("--only discover needs --discover-runs of 1 or more")
    known = [label for label, _ in DISCOVER_NETWORKS]
    if not opts.discover_ranges or any(r not in known for r in opts.discover_ranges.split(",")):
        parser.error("--discover-ranges takes some of " + ",".join(known))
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
    programs.upgrader = os.path.join(opts.build, "nuv-upgrade")
    programs.sim = os.path.join(opts.build, "nuv-device-sim")
    programs.bare_server = os.path.join(opts.build, "bench", "nuv-bench-bare")
    programs.send_clock = os.path.join(opts.build, "bench", "libnuv-bench-send-clock.so")
    programs.fleet = os.path.join(opts.build, "nuv-fleet")
    image = os.path.join(opts.build, "firmware", "nuv-release.bin")
    os.makedirs(opts.out, exist_ok=True)
    if opts.only == "discover":
        run_discover(opts, began)
        return
    for path in (programs.upgrader, programs.sim, programs.bare_server, programs.send_clock, image):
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

    if opts.discover_runs > 0:
        run_discover(opts, began)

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
