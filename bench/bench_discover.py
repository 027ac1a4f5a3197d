"""bench/bench_discover.py: nuv-fleet discover over a /24 and a /22 beside
`nmap -sn` and `nmap -sT -p80 --open` (root), and run as user nobody with
the package's capability (a copy carrying cap_net_raw) beside `nmap -sn`
run as nobody; a /16 beside `arp-scan` sending at the same rate (2000
requests a second: --interval=500u); on the same namespaces, in the same
run: a PC namespace and a devices' namespace joined by a veth pair, 20
simulated NUV phones and a plain web server on the devices' side, every
other address empty. Before any sweep the PC namespace's routes are checked:
its own network and loopback only, so nothing is sent anywhere else."""

import ipaddress
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from bench_processes import BenchError, Lines, end_process, ip, namespaces, programs, remove_namespace, start
from bench_delivery import median

NETWORKS = [("/24", "10.78.0.0/24"), ("/22", "10.79.0.0/22"), ("/16", "10.80.0.0/16")]
DEVICES = 20
PC_LINK, DEVICE_LINK = "nuvd0", "nuvd1"
RUN_LIMIT_S = 300
# The tools compared, each as it runs in the PC namespace: on the /24 and
# the /22 as root and as an ordinary user, on the /16 beside arp-scan.
TOOLS = ["nuv_fleet", "nmap_sn", "nmap_st", "nuv_fleet_user", "nmap_sn_user"]
WIDE_TOOLS = ["nuv_fleet", "arp_scan"]
TOOL_NAMES = {"nuv_fleet": "nuv-fleet discover", "nmap_sn": "nmap -sn",
              "nmap_st": "nmap -sT -p80 --open",
              "nuv_fleet_without_raw": "nuv-fleet discover without CAP_NET_RAW",
              "nuv_fleet_user": "nuv-fleet discover as nobody with cap_net_raw",
              "nmap_sn_user": "nmap -sn as nobody",
              "arp_scan": "arp-scan --interval=500u"}
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
# A folder nobody reaches, with copies of nuv-fleet (cap_net_raw, as the
# package gives it) and nuv-upgrade; made by user_copies().
user_folder = None


def hosts_of(network):
    """The PC (.1), the 20 devices spread over the range, the web server."""
    net = ipaddress.ip_network(network)
    size = net.num_addresses
    step = (size - 4) // (DEVICES + 1)
    pc = str(net[1])
    devices = [str(net[2 + k * step]) for k in range(DEVICES)]
    web = str(net[size - 2])
    return pc, devices, web


def own_routes_only(pc):
    """The PC namespace has its loopback and the link to the devices'
    namespace, and no route through a gateway: nothing it sends leaves the
    bench's namespaces."""
    links = subprocess.run(["ip", "-o", "-n", pc, "link", "show"], capture_output=True, text=True,
                           timeout=10).stdout
    names = sorted(line.split(":")[1].strip().split("@")[0] for line in links.splitlines())
    if names != sorted(["lo", PC_LINK]):
        raise BenchError(f"the PC namespace {pc} has links that are not the bench's: {names}")
    routes = subprocess.run(["ip", "-4", "-n", pc, "route", "show", "table", "all"],
                            capture_output=True, text=True, timeout=10).stdout
    for line in routes.splitlines():
        if "default" in line or " via " in line or not (" dev lo " in line
                                                         or f" dev {PC_LINK} " in line):
            raise BenchError(f"the PC namespace {pc} has a route that is not the bench's: {line}")


class NeighbourPeak:
    """The most IPv4 neighbour entries namespace `ns` held while watched."""

    def __init__(self, ns):
        self.ns, self.peak, self.stop_flag = ns, 0, False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def count(self):
        out = subprocess.run(["ip", "-4", "-n", self.ns, "neigh", "show"], capture_output=True,
                             text=True, timeout=10).stdout
        return len(out.splitlines())

    def _watch(self):
        while not self.stop_flag:
            self.peak = max(self.peak, self.count())
            time.sleep(0.05)

    def stop(self):
        self.stop_flag = True
        self.thread.join()
        return max(self.peak, self.count())


def make_lan(tag, network, work):
    pc, dev = f"nuvbench-{tag}-pc", f"nuvbench-{tag}-dev"
    for ns in (pc, dev):
        ip("netns", "add", ns)
        namespaces.append(ns)
        ip("-n", ns, "link", "set", "lo", "up")
    ip("link", "add", PC_LINK, "netns", pc, "type", "veth", "peer", "name", DEVICE_LINK, "netns", dev)
    length = ipaddress.ip_network(network).prefixlen
    pc_address, devices, web = hosts_of(network)
    ip("-n", pc, "address", "add", f"{pc_address}/{length}", "dev", PC_LINK)
    ip("-n", pc, "link", "set", PC_LINK, "up")
    for address in devices + [web]:
        ip("-n", dev, "address", "add", f"{address}/{length}", "dev", DEVICE_LINK)
    ip("-n", dev, "link", "set", DEVICE_LINK, "up")
    own_routes_only(pc)
    procs = []
    for address in devices:
        proc = start(["ip", "netns", "exec", dev, programs.sim, "--address", address, "--port", "80",
                      "--product-name", "NUV-730", "--software-version", "4.0.3(b)",
                      "--log", os.path.join(work, address + ".log"), "--max-seconds", "900"],
                     "nuv-device-sim", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT)
        Lines(proc.stdout).wait(r"listening .*", 10, "the simulator's ready line")
        procs.append((proc, "nuv-device-sim"))
    web_proc = start(["ip", "netns", "exec", dev, "python3", "-m", "http.server", "80", "--bind", web,
                      "--directory", work], "http.server", stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append((web_proc, "http.server"))
    deadline = time.monotonic() + 10
    while subprocess.run(["ip", "netns", "exec", dev, "python3", "-c",
                          f"import socket; socket.create_connection(('{web}', 80), 1)"],
                         capture_output=True, timeout=10).returncode != 0:
        if time.monotonic() > deadline:
            raise BenchError("the plain web server did not start")
        time.sleep(0.1)
    return pc, dev, pc_address, procs


def user_copies():
    """nuv-fleet with the package's capability, for user nobody."""
    global user_folder
    user_folder = tempfile.mkdtemp(prefix="nuv-bench-nobody-")
    os.chmod(user_folder, 0o755)
    for program in (programs.fleet, programs.upgrader):
        shutil.copy(program, user_folder)
        os.chmod(os.path.join(user_folder, os.path.basename(program)), 0o755)
    subprocess.run(["setcap", "cap_net_raw=+ep", os.path.join(user_folder, "nuv-fleet")],
                   check=True, timeout=10)


def command(tool, network, pc_address):
    if tool == "nuv_fleet_user":
        return AS_NOBODY + ["env", f"NUV_HOST_ADDRESSES={pc_address}",
                            os.path.join(user_folder, "nuv-fleet"), "discover", network]
    if tool == "nmap_sn_user":
        return AS_NOBODY + ["nmap", "-n", "-sn", "-oG", "-", network]
    if tool == "arp_scan":
        return ["arp-scan", f"--interface={PC_LINK}", "--interval=500u", network]
    if tool.startswith("nuv_fleet"):
        args = ["env", f"NUV_HOST_ADDRESSES={pc_address}", programs.fleet, "discover", network]
        if tool == "nuv_fleet_without_raw":
            # As root, but without the capability: the fallback's pace.
            args = ["setpriv", "--bounding-set", "-net_raw", "--inh-caps", "-net_raw", "--"] + args
        return args
    if tool == "nmap_sn":
        return ["nmap", "-n", "-sn", "-oG", "-", network]
    return ["nmap", "-n", "-sT", "-p80", "--open", "-oG", "-", network]


def found(tool, out):
    """What the tool found: NUV devices and other web servers (nuv-fleet),
    hosts up (nmap -sn), hosts with port 80 open (nmap -sT)."""
    if tool.startswith("nuv_fleet"):
        m = re.search(r"(\d+) NUV devices? \(.*\), (\d+) other web servers?", out)
        return (int(m.group(1)), int(m.group(2))) if m else None
    if tool.startswith("nmap_sn"):
        return len(re.findall(r"Status: Up", out))
    if tool == "arp_scan":
        # A host that answered both requests is listed again, "(DUP: 2)".
        return len(set(re.findall(r"^(\d+\.\d+\.\d+\.\d+)\t", out, re.M)))
    return len(re.findall(r"80/open", out))


def timed_run(tool, pc, network, pc_address):
    # Each tool starts from an empty neighbour cache in the PC namespace.
    ip("-n", pc, "neigh", "flush", "all")
    peak = NeighbourPeak(pc)
    began = time.monotonic()
    result = subprocess.run(["ip", "netns", "exec", pc] + command(tool, network, pc_address),
                            capture_output=True, text=True, timeout=RUN_LIMIT_S)
    seconds = time.monotonic() - began
    entries = peak.stop()
    if result.returncode != 0:
        raise BenchError(f"{TOOL_NAMES[tool]} on {network} ended with {result.returncode}: "
                         + result.stderr.strip()[-400:])
    return {"seconds": round(seconds, 3), "found": found(tool, result.stdout),
            "peak_neighbour_entries": entries}


def expected(tool):
    """Every device found: the 20 phones and the web server (and the
    devices' namespace answers for no other address)."""
    if tool.startswith("nuv_fleet"):
        return (DEVICES, 1)
    if tool == "nmap_sn":
        return DEVICES + 2  # and the PC itself
    if tool == "nmap_sn_user":
        return DEVICES + 2  # connections to ports 80 and 443: a refusal (the PC's) counts as up
    if tool == "arp_scan":
        return DEVICES + 1  # the PC does not answer itself
    return DEVICES + 1


def measure_discover(runs, work, labels):
    """The tools on each network of `labels` ("/24", "/22", "/16"), with
    nuv-fleet's copies for nobody removed however the measuring ends."""
    user_copies()
    try:
        return measure_networks(runs, work, labels)
    finally:
        shutil.rmtree(user_folder, ignore_errors=True)


def measure_networks(runs, work, labels):
    results = {"runs": runs, "devices": DEVICES, "networks": {}}
    for label, network in NETWORKS:
        if label not in labels:
            continue
        tag = f"{os.getpid()}-{label.strip('/')}"
        pc, dev, pc_address, procs = make_lan(tag, network, work)
        tools = WIDE_TOOLS if label == "/16" else TOOLS + (
            ["nuv_fleet_without_raw"] if label == "/24" else [])
        samples = {tool: [] for tool in tools}
        try:
            for i in range(runs):
                # The order turns each round: no tool always runs first.
                order = tools[i % len(tools):] + tools[:i % len(tools)]
                for tool in order:
                    run = timed_run(tool, pc, network, pc_address)
                    if run["found"] != expected(tool):
                        raise BenchError(f"{TOOL_NAMES[tool]} on {network} found {run['found']}, "
                                         f"not {expected(tool)}")
                    samples[tool].append(run)
                    print(f"discover {label} {i + 1}/{runs} {TOOL_NAMES[tool]}: "
                          f"{run['seconds']:.2f} s, {run['peak_neighbour_entries']} neighbour entries",
                          flush=True)
        finally:
            for proc, name in procs:
                end_process(proc, name)
            remove_namespace(pc)
            remove_namespace(dev)
        addresses = ipaddress.ip_network(network).num_addresses - 2
        entry = {"network": network, "addresses": addresses}
        for tool in tools:
            entry[tool] = {"median_s": median([r["seconds"] for r in samples[tool]]),
                           "peak_neighbour_entries": max(r["peak_neighbour_entries"]
                                                         for r in samples[tool]),
                           "samples": samples[tool]}
        pairs = ([("nuv_fleet", "arp_scan")] if label == "/16" else
                 [("nuv_fleet", "nmap_sn"), ("nuv_fleet", "nmap_st"), ("nuv_fleet_user", "nmap_sn"),
                  ("nuv_fleet_user", "nmap_sn_user")])
        for ours, other in pairs:
            entry[f"{ours}_over_{other}"] = round(entry[ours]["median_s"]
                                                  / entry[other]["median_s"], 3)
        results["networks"][label] = entry
    return results


def discover_markdown(results, machine, load):
    lines = [f"Discover, measured {time.strftime('%Y-%m-%d %H:%M')} on {machine['cpu']} "
             f"({machine['cores']} cores), {machine['system']}; load average {load:.2f} at the "
             f"start; nmap {nmap_version()}; {results['runs']} rounds, medians; {DEVICES} simulated "
             f"phones and a web server, every other address empty. The /16 at 2000 requests a "
             f"second for both tools.", "",
             "| range | tool | median | neighbour entries at most |", "|---|---|---|---|"]
    for label, e in results["networks"].items():
        for tool, name in TOOL_NAMES.items():
            if tool in e:
                lines.append(f"| {label} ({e['addresses']} addresses) | {name} "
                             f"| {e[tool]['median_s']:.2f} s | {e[tool]['peak_neighbour_entries']} |")
        ratios = ", ".join(f"{k.replace('_over_', ' over ')} {v:.3f}" for k, v in e.items()
                           if "_over_" in k)
        lines.append(f"| {label} | ratios | {ratios} | |")
    return "\n".join(lines) + "\n"


def nmap_version():
    try:
        out = subprocess.run(["nmap", "--version"], capture_output=True, text=True, timeout=10).stdout
        return out.split()[2] if out else "unknown"
    except (OSError, subprocess.TimeoutExpired, IndexError):
        return "unknown"
