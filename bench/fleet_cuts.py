#!/usr/bin/env python3
# bench/fleet_cuts.py: a campaign cut by kill -9 at random moments and
# resumed until it is done, by hand, as root: many simulated phones at
# --parallel up to 100 in a network namespace of its own (the programs take
# up to 100 UDP ports there, the simulators port 80 of many loopback
# addresses). It checks what a report must keep over any cut: every device
# that took its image in the campaign ends `upgraded` from its old version,
# none `current`, each took one whole image (the simulators log their
# fetches); and it measures how long after a device's last ACK the report
# says `delivered` (the lag), and whether every device whose last ACK came
# before a kill was `delivered` in the report that kill left.
#
# Usage: bench/fleet_cuts.py [--devices N] [--parallel P] [--kills K]
#                            [--load L] [--seed S] [--scale C] [--fleet PATH]
#   defaults 120 devices, --parallel 100, 4 kills, no load, clock scale 10
#   (the program's 30 s flash wait takes 3 s; the simulators flash for 2 s).
#   --load L runs L busy loops beside it (a loaded PC).
# Uses build/native (cmake --preset native && cmake --build --preset native).
# The upgraders of a killed run live on, as they would: the next run meets
# devices still fetching or writing their flash.
import argparse
import datetime
import glob
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

BUILD = "build/native"
OLD, NEW = "4.0.3(b)", "4.1.12(a)"
FLASH_SECONDS = 2


def address(i):
    return "127.0.%d.%d" % (200 + i // 200, 2 + i % 200)


# The bench's own processes run at the ordinary priority; the bench itself
# above it, so that its look at the report is not what lags on a loaded PC.
def ordinary_priority():
    os.setpriority(os.PRIO_PROCESS, 0, 0)


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def read_report(path):
    try:
        with open(path) as f:
            return {row["address"]: row for row in json.load(f)}
    except (OSError, ValueError):
        return None


def fetches(log):
    n = 0
    try:
        with open(log) as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("event") == "fetch" and record.get("complete"):
                    n += 1
    except OSError:
        pass
    return n


def utc_seconds(stamp):
    when = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f")
    return when.replace(tzinfo=datetime.timezone.utc).timestamp()


# When nuv-fleet read the program's word that the device's last block was
# acknowledged (the upload bar's new range for the flash wait), from its
# transcript; None when it has not.
def range_read_time(log_dir, address, after):
    for path in glob.glob("%s/*-%s.log" % (log_dir, address)):
        with open(path, errors="replace") as f:
            for line in f:
                if "< range " in line and " 0..937 from=0.." in line:
                    when = utc_seconds(line[:23])
                    if when >= after:
                        return when
    return None


def image_time(path):
    try:
        return os.stat(path).st_mtime_ns / 1e9
    except OSError:
        return None


class Bench:
    def __init__(self, args):
        self.args = args
        self.ns = "nuvcuts-%d" % os.getpid()
        self.work = tempfile.mkdtemp(prefix="nuv-fleet-cuts-")
        os.mkdir(self.work + "/logs", 0o700)
        self.sims = []
        self.load = []
        self.addresses = [address(i) for i in range(args.devices)]
        self.delivered_seen = {}  # address: when the report first said delivered
        self.inflight = set()
        self.read_at = {}  # address: (the run's start, when the report said delivered)
        self.lags = []
        self.missed = []  # (run, address): last ACK before the kill, not delivered

    def start(self):
        run("ip", "netns", "add", self.ns)
        run("ip", "-n", self.ns, "link", "set", "lo", "up")
        with open(self.work + "/devices.txt", "w") as f:
            f.write("\n".join(self.addresses) + "\n")
        for a in self.addresses:
            self.sims.append(subprocess.Popen(
                ["ip", "netns", "exec", self.ns, BUILD + "/nuv-device-sim", "--address", a,
                 "--port", "80", "--product-name", "NUV-730", "--software-version", OLD,
                 "--flash-seconds", str(FLASH_SECONDS), "--fetch-delay-ms", "50",
                 "--max-seconds", "1800", "--image-out", "%s/%s.img" % (self.work, a),
                 "--log", "%s/%s.log" % (self.work, a)],
                stdout=subprocess.DEVNULL, preexec_fn=ordinary_priority))
        for _ in range(self.args.load):
            self.load.append(subprocess.Popen(["sh", "-c", "while :; do :; done"],
                                              preexec_fn=ordinary_priority))
        time.sleep(2)

    def stop(self):
        for p in self.load + self.sims:
            p.kill()
        for p in self.load + self.sims:
            p.wait()
        # The upgraders of killed runs, and anything else left inside.
        pids = subprocess.run(["ip", "netns", "pids", self.ns], capture_output=True,
                              text=True).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        subprocess.run(["ip", "netns", "del", self.ns])

    def fleet(self, resume):
        report = self.work + "/report.json"
        argv = ["ip", "netns", "exec", self.ns, "env", "NUV_HOST_ADDRESSES=127.0.200.1",
                "NUV_CLOCK_SCALE=%d" % self.args.scale, self.args.fleet, "upgrade",
                self.work + "/devices.txt", "--program", BUILD + "/nuv-upgrade", "--parallel",
                str(self.args.parallel), "--report", report, "--fetch-limit", "20"]
        if resume:
            argv += ["--resume", report]
            if not self.args.no_flash_wait:
                argv += ["--flash-wait", str(FLASH_SECONDS + 2)]
        argv += ["--log-dir", self.work + "/logs"]
        out = open(self.work + "/fleet.out", "a")
        return subprocess.Popen(argv, stdout=out, stderr=out, start_new_session=True,
                                preexec_fn=ordinary_priority)

    # Polls the report every few ms while the run lasts (or until `until`):
    # when each device first reads `delivered` or later, against the time
    # its image was written (right after its last ACK).
    def watch(self, proc, started, until):
        report = self.work + "/report.json"
        seen = None
        while proc.poll() is None and (until is None or time.time() < until):
            time.sleep(0.003)
            try:
                about = os.stat(report)
            except OSError:
                continue
            if (about.st_ino, about.st_mtime_ns) == seen:
                continue  # a report is replaced whole: the same one as before
            seen = (about.st_ino, about.st_mtime_ns)
            rows = read_report(report)
            # When this report was written, not when this loop got to it.
            now = about.st_mtime_ns / 1e9
            for a, row in (rows or {}).items():
                if a in self.delivered_seen or a in self.inflight:
                    continue
                if row["outcome"] not in ("delivered", "upgraded"):
                    continue
                acked = image_time("%s/%s.img" % (self.work, a))
                if acked is not None and acked >= started:
                    self.delivered_seen[a] = now
                    self.lags.append(now - acked)
                    self.read_at[a] = (started, now)

    # After a kill: every device whose image came whole before it, in this
    # run, must be delivered (or further) in the report it left.
    def check_cut(self, number, started, killed_at):
        rows = read_report(self.work + "/report.json") or {}
        for a in self.addresses:
            # The simulator's image copy is written after the last ACK, late
            # on a loaded PC; nuv-fleet's read of the program's word may be
            # the earlier sign.
            marks = [t for t in (image_time("%s/%s.img" % (self.work, a)),
                                 range_read_time(self.work + "/logs", a, started))
                     if t is not None and t >= started]
            acked = min(marks) if marks else None
            if acked is None or acked >= killed_at or a in self.inflight:
                continue
            if rows.get(a, {}).get("outcome") not in ("delivered", "upgraded"):
                self.missed.append((number, a, rows.get(a, {}).get("outcome"),
                                    rows.get(a, {}).get("last_stage"), killed_at - acked))

    def campaign(self):
        rng = random.Random(self.args.seed)
        for number in range(1, 40):
            # A killed run's upgraders live on and may still deliver to the
            # devices it had told to fetch: those deliveries are no run's of
            # this report, and are left out of the lag.
            earlier = read_report(self.work + "/report.json") or {}
            self.inflight = {a for a, row in earlier.items() if row.get("outcome") == "running"
                             and row.get("last_stage") in ("confirm", "waiting", "uploading")}
            self.delivered_seen = {}
            started = time.time()
            kill = number <= self.args.kills
            proc = self.fleet(resume=number > 1)
            if kill:
                until = started + rng.uniform(1.0, 9.0)
                self.watch(proc, started, until)
                if proc.poll() is None:
                    killed_at = time.time()
                    os.kill(proc.pid, signal.SIGKILL)
                    proc.wait()
                    self.check_cut(number, started, killed_at)
                    print("run %d: killed after %.1f s" % (number, killed_at - started))
                    continue
            self.watch(proc, started, None)
            status = proc.wait()
            print("run %d: ended with status %d after %.1f s" % (number, status,
                                                                 time.time() - started))
            if status == 0:
                return True
            if status == 2:
                return False  # refused: bad input
        return False

    def verdict(self):
        rows = read_report(self.work + "/report.json") or {}
        bad = []
        for a in self.addresses:
            row = rows.get(a, {})
            n = fetches("%s/%s.log" % (self.work, a))
            if (row.get("outcome") != "upgraded" or row.get("version_before") != OLD or
                    row.get("version_after") != NEW or n != 1):
                bad.append("%s: %s (%s) from %s to %s, %d whole fetches" % (
                    a, row.get("outcome"), row.get("reason"), row.get("version_before"),
                    row.get("version_after"), n))
        current = sum(1 for r in rows.values() if r.get("outcome") == "current")
        print("%d devices: %d upgraded from %s, %d current, %d not as they should be" % (
            len(self.addresses), len(self.addresses) - len(bad), OLD, current, len(bad)))
        for line in bad[:20]:
            print("  " + line)
        if self.lags:
            lags = sorted(self.lags)
            print("delivered lag after the last ACK (%d deliveries, load %d): median %.0f ms, "
                  "95th %.0f ms, most %.0f ms" % (
                      len(lags), self.args.load, lags[len(lags) // 2] * 1000,
                      lags[int(len(lags) * 0.95)] * 1000, lags[-1] * 1000))
        # nuv-fleet's own part: from its read of the program's word to the
        # report (the simulator writes its image copy after the last ACK,
        # late on a loaded PC: the time above counts from that copy).
        own = []
        for a, (started, seen) in self.read_at.items():
            read = range_read_time(self.work + "/logs", a, started)
            if read is not None:
                own.append(seen - read)
        if own:
            own.sort()
            print("of it nuv-fleet's own, from reading the program's word to the report: "
                  "median %.0f ms, 95th %.0f ms, most %.0f ms" % (
                      own[len(own) // 2] * 1000, own[int(len(own) * 0.95)] * 1000,
                      own[-1] * 1000))
        print("devices whose last ACK came before a kill and were not delivered in the report "
              "it left: %d" % len(self.missed))
        for m in self.missed[:20]:
            print("  run %d: %s said %s (%s), %.0f ms after its last ACK" % (
                m[0], m[1], m[2], m[3], m[4] * 1000))
        return not bad and not self.missed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--devices", type=int, default=120)
    parser.add_argument("--parallel", type=int, default=100)
    parser.add_argument("--kills", type=int, default=4)
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--scale", type=int, default=10)
    parser.add_argument("--fleet", default=BUILD + "/nuv-fleet",
                        help="the nuv-fleet to run (another build's, to compare)")
    parser.add_argument("--no-flash-wait", action="store_true",
                        help="for a nuv-fleet that has no --flash-wait")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/fleet_cuts.py: run it as root (it makes a network namespace)")
    if not 1 <= args.devices <= 1000:
        sys.exit("bench/fleet_cuts.py: from 1 to 1000 devices")
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    for program in ("nuv-fleet", "nuv-upgrade", "nuv-device-sim"):
        if not os.access("%s/%s" % (BUILD, program), os.X_OK):
            sys.exit("bench/fleet_cuts.py: build %s/%s first" % (BUILD, program))
    print("seed %d, %d devices at --parallel %d, %d kills, load %d" % (
        args.seed, args.devices, args.parallel, args.kills, args.load))
    os.setpriority(os.PRIO_PROCESS, 0, -10)
    bench = Bench(args)
    try:
        bench.start()
        done = bench.campaign()
        ok = bench.verdict()
    finally:
        bench.stop()
    print("work folder: " + bench.work)
    sys.exit(0 if done and ok else 1)


if __name__ == "__main__":
    main()
