"""bench/bench_report.py: the targets and the report: results.md from the measured figures."""

from bench_processes import CASES, CLIENTS, IMAGE_SIZE, SERVER_NAMES
from bench_delivery import LAYOUTS, median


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
