"""bench/bench_lossy.py: the deliveries over the emulated lossy link."""

import os
import subprocess

from bench_processes import (
    BenchError, LOSSY_DELAY_MS, LOSSY_DEVICE, LOSSY_LIMIT_S, LOSSY_LOSS_PERCENT, LOSSY_PC,
    LOSSY_TFTPD, Lines, TIMED_FETCH, end_process, ip, namespaces, pinned, remove_namespace,
    start)
from bench_upgrade import (
    DELIVERY_FLASH_SECONDS, DELIVERY_SCALE, md5_file, read_times, run_upgrade,
    start_simulator)
from bench_delivery import fetch_direct, ratio, start_tftpd, summarize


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
