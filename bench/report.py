#!/usr/bin/env python3
"""Benchmark bookkeeping for ./scripts/bench.sh.

  report.py wrk   --out FILE --time FILE [--tag k=v ...] [--cpu name=seconds ...]
      turns one wrk run into a raw record (one JSON line on standard output)
  report.py table --raw FILE --meta FILE --json FILE
      folds the raw records of a run into the summary table, prints it and
      saves meta, raw records and summary as one JSON file
"""
import argparse
import json
import math
import re
import statistics
import sys

PEERS = ("tinyproxy", "privoxy")
UNITS = {"us": 1.0, "ms": 1e3, "s": 1e6, "m": 60e6, "h": 3600e6}


# ------------------------------------------------------------------ wrk


def wrk_duration_us(text):
    match = re.fullmatch(r"([\d.]+)(us|ms|s|m|h)", text)
    return float(match.group(1)) * UNITS[match.group(2)] if match else None


def parse_wrk(output):
    record = {}
    match = re.search(r"(\d+) requests in ([\d.]+)(us|ms|s|m|h)", output)
    if match:
        record["requests"] = int(match.group(1))
        record["seconds"] = float(match.group(2)) * UNITS[match.group(3)] / 1e6
    match = re.search(r"Requests/sec:\s+([\d.]+)", output)
    if match:
        record["requests_per_s"] = float(match.group(1))
    for percent in ("50", "99"):
        match = re.search(r"^\s+%s%%\s+(\S+)" % percent, output, re.M)
        if match:
            record[f"p{percent}_us"] = wrk_duration_us(match.group(1))
    errors, kinds = 0, {}
    match = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", output)
    if match:
        for name, value in zip(("connect", "read", "write", "timeout"), match.groups()):
            if int(value):
                kinds[f"socket {name}"] = int(value)
                errors += int(value)
    match = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    if match:
        kinds["non-2xx/3xx"] = int(match.group(1))
        errors += int(match.group(1))
    if "requests_per_s" not in record:
        kinds["wrk failed"] = 1
        errors += 1
        record["error"] = output.strip().splitlines()[-1] if output.strip() else "wrk printed nothing"
    record["errors"] = errors
    record["error_kinds"] = kinds
    return record


def command_wrk(args):
    with open(args.out, encoding="utf-8", errors="replace") as f:
        record = {"mode": "wrk"}
        for tag in args.tag:
            key, _, value = tag.partition("=")
            record[key] = value
        record.update(parse_wrk(f.read()))
    cpu = {}
    for item in args.cpu:
        key, _, value = item.partition("=")
        cpu[key] = float(value) if value not in ("", "nan") else None
    try:
        with open(args.time) as f:
            user, system = f.read().split()[:2]
            cpu["loadgen"] = float(user) + float(system)
    except (OSError, ValueError):
        cpu["loadgen"] = None
    record["cpu"] = cpu
    print(json.dumps(record))


# ------------------------------------------------------------------ summary


def median(values):
    values = [v for v in values if isinstance(v, (int, float)) and not math.isnan(v)]
    return statistics.median(values) if values else None


def per(cpu_seconds, amount, scale):
    if cpu_seconds is None or not amount:
        return None
    return cpu_seconds / amount * scale


def cpu_of(record, name):
    value = (record.get("cpu") or {}).get(name)
    return value if isinstance(value, (int, float)) else None


class Row:
    def __init__(self, workload, front, via):
        self.workload, self.front, self.via = workload, front, via
        self.figure = None          # the row's main figure (median)
        self.unit = ""
        self.higher_is_better = True
        self.p50_ms = self.p99_ms = None
        self.front_cpu = self.upstream_cpu = self.loadgen_cpu = None
        self.cpu_unit = ""
        self.loadgen_unit = ""
        self.errors = 0
        self.error_kinds = {}
        self.failures = []          # repetitions that produced no figure at all
        self.reps = 0
        self.vs_direct = self.vs_peer = None
        self.target = ""
        self.note = ""

    def to_json(self):
        return {k: v for k, v in self.__dict__.items()}


def fold_errors(row, records):
    for r in records:
        row.errors += int(r.get("errors") or 0)
        for kind, n in (r.get("error_kinds") or {}).items():
            row.error_kinds[kind] = row.error_kinds.get(kind, 0) + n
        error = r.get("error")
        if error:
            if error not in row.failures:
                row.failures.append(error)
            if not error.startswith("skipped") and not r.get("errors"):
                row.errors += 1


def summarise_case(workload, front, via, records):
    row = Row(workload, front, via)
    row.reps = len(records)
    fold_errors(row, records)
    good = [r for r in records if not r.get("error")]
    if workload == "W1":
        row.unit, row.cpu_unit, row.loadgen_unit = "MB/s", "s/GB", "% core"
        good = [r for r in good if r.get("mb_per_s")]
        row.figure = median(r["mb_per_s"] for r in good)
        gb = lambda r: r["bytes"] / 1e9
        row.front_cpu = median(per(cpu_of(r, "front"), gb(r), 1) for r in good)
        row.upstream_cpu = median(per(cpu_of(r, "upstream"), gb(r), 1) for r in good)
        row.loadgen_cpu = median(per(cpu_of(r, "loadgen"), r["seconds"], 100) for r in good)
    elif workload in ("W2", "W3"):
        rate = "tunnels_per_s" if workload == "W2" else "requests_per_s"
        count = "tunnels" if workload == "W2" else "requests"
        row.unit = "tunnels/s" if workload == "W2" else "req/s"
        row.cpu_unit = "us/tunnel" if workload == "W2" else "us/req"
        row.loadgen_unit = row.cpu_unit if workload == "W2" else "% core"
        good = [r for r in good if r.get(count)]
        row.figure = median(r.get(rate) for r in good)
        row.p50_ms = median((r.get("p50_us") or math.nan) / 1e3 for r in good)
        row.p99_ms = median((r.get("p99_us") or math.nan) / 1e3 for r in good)
        row.front_cpu = median(per(cpu_of(r, "front"), r[count], 1e6) for r in good)
        row.upstream_cpu = median(per(cpu_of(r, "upstream"), r[count], 1e6) for r in good)
        if workload == "W2":
            row.loadgen_cpu = median(per(cpu_of(r, "loadgen"), r[count], 1e6) for r in good)
        else:
            row.loadgen_cpu = median(per(cpu_of(r, "loadgen"), r.get("seconds"), 100) for r in good)
    elif workload == "W4":
        row.unit, row.cpu_unit, row.higher_is_better = "KiB/tunnel", "KiB/tunnel", False
        good = [r for r in good if r.get("tunnels")]
        growth = lambda r, name: ((r.get("rss") or {}).get(name) or {}).get("per_tunnel_kib")
        row.figure = median(growth(r, "front") for r in good)
        row.front_cpu = row.figure
        row.upstream_cpu = median(growth(r, "upstream") for r in good)
        for r in good:
            if r.get("tunnels", 0) < int(r.get("tunnels_wanted", 0)):
                row.error_kinds["tunnels not opened"] = row.error_kinds.get("tunnels not opened", 0) + (
                    int(r["tunnels_wanted"]) - r["tunnels"])
    return row


def summarise_recording(recording, label, limit):
    """The latency and CPU a connected page adds to each recorded entry."""
    if not recording:
        return None
    row = Row("W5", "ours", label)
    row.unit, row.higher_is_better, row.cpu_unit = "us/entry", False, "us/entry"
    churn = {r.get("monitor"): r for r in recording if r.get("mode") == "churn"}
    monitor = next((r for r in recording if r.get("mode") == "monitor"), None)
    fold_errors(row, [r for r in recording if r.get("mode") not in ("monitor", "cpu")])
    off, on = churn.get("off"), churn.get("on")
    if monitor and not monitor.get("connected"):
        row.failures.append("skipped: no monitor page could connect (" + (monitor.get("error") or "?")[:50] + ")")
    elif off and on and off.get("p50_us") and on.get("p50_us"):
        # Each tunnel records one entry: the latency and CPU it gains with
        # a page connected are the cost of recording with a page.
        row.figure = on["p50_us"] - off["p50_us"]
        row.p50_ms, row.p99_ms = on["p50_us"] / 1e3, (on.get("p99_us") or math.nan) / 1e3
        cpu = next((r for r in recording if r.get("mode") == "cpu"), None)
        if cpu and cpu.get("on_s") is not None and cpu.get("off_s") is not None and cpu.get("tunnels"):
            row.front_cpu = (cpu["on_s"] - cpu["off_s"]) / cpu["tunnels"] * 1e6
        row.target = target_text(row.figure, "<", limit)
        if monitor:
            row.note = f"{monitor.get('messages')} pushes, largest {monitor.get('largest_bytes', 0) / 1e6:.1f} MB"
            if not monitor.get("messages"):
                row.failures.append("the page received no push")
                row.errors += 1
    return row


def summarise_w5(records):
    rows = []
    general = [r for r in records if r.get("item") in (None, "all")]
    if general:
        row = Row("W5", "ours", "log API")
        fold_errors(row, general)
        rows.append(row)
    for item, label, limit in (("list", "/api/log/list", 1000), ("stats", "/api/log/stats", 300),
                               ("series", "/api/log/series", 200)):
        rs = [r for r in records if r.get("item") == item]
        if not rs:
            continue
        row = Row("W5", "ours", label)
        row.unit, row.higher_is_better, row.reps = "ms", False, len(rs)
        fold_errors(row, rs)
        timed = [r for r in rs if not r.get("error")]
        row.figure = median(r.get("ms") for r in timed)
        if timed:
            row.target = target_text(row.figure, "<", limit)
            entries = median(r.get("entries") for r in timed if r.get("entries") is not None)
            if entries is not None:
                row.note = f"{int(entries)} entries"
        rows.append(row)
    for item, label, limit in (("record", "record +page", 100), ("record-delta", "record +delta page", 50)):
        row = summarise_recording([r for r in records if r.get("item") == item], label, limit)
        if row:
            rows.append(row)
    return rows


def summarise_w6(records, w4_rows_raw):
    """The manager's own costs: start-up, system calls, allocations, memory budget."""
    rows = []
    general = [r for r in records if r.get("item") in (None, "all")]
    if general:
        row = Row("W6", "ours", "costs")
        fold_errors(row, general)
        rows.append(row)
    start = next((r for r in records if r.get("item") == "startup"), None)
    if start:
        row = Row("W6", "ours", "start: port")
        row.unit, row.higher_is_better, row.reps = "ms", False, 1
        row.figure = start.get("port_ms")
        row.note = f"{int(start.get('ports') or 0)} ports listening"
        rows.append(row)
        row = Row("W6", "ours", "start: API")
        row.unit, row.higher_is_better, row.reps = "ms", False, 1
        row.figure = start.get("api_ms")
        rows.append(row)
    for item, label, unit in (("syscalls", "syscalls", "calls"), ("allocations", "allocs", "allocs"),
                              ("instructions", "instrs", "instrs")):
        for via in ("connect", "socks5", "http"):
            rs = [r for r in records if r.get("item") == item and r.get("via") == via]
            if not rs:
                continue
            row = Row("W6", "ours", f"{label} {via}")
            row.higher_is_better, row.reps = False, len(rs)
            row.unit = unit + ("/req" if via == "http" else "/tunnel")
            fold_errors(row, rs)
            good = [r for r in rs if not r.get("error") and r.get("count")]
            row.figure = median(per(r.get("calls" if item == "syscalls" else item), r["count"], 1) for r in good)
            if item == "syscalls" and good and good[0].get("top"):
                row.note = str(good[0]["top"])[:90]
            rows.append(row)
    # The memory budget: at start, with 61 ports and the idle tunnels of W4
    # open, and with the W5 log loaded.
    budget = Row("W6", "ours", "memory budget")
    budget.unit, budget.higher_is_better = "MiB", False
    parts = []
    if start and start.get("rss_kib"):
        budget.figure = start["rss_kib"] / 1024
        parts.append(f"start {start['rss_kib'] / 1024:.1f} MiB")
    held = [r for r in w4_rows_raw if r.get("front") == "ours" and r.get("via") == "connect" and not r.get("error")]
    after = median(((r.get("rss") or {}).get("front") or {}).get("after_kib") for r in held)
    if after is not None:
        parts.append(f"+{int(median(r.get('tunnels') for r in held) or 0)} idle tunnels {after / 1024:.1f} MiB")
    log = next((r for r in records if r.get("item") == "log_memory"), None)
    if log and log.get("rss_after_kib") and log.get("file_bytes"):
        # The manager takes the log in while it starts, so the figure before
        # the first read already holds it: what the log costs is measured
        # from a start without one (the start-up figure above, same binary).
        base = start.get("rss_kib") if start and start.get("rss_kib") else (log.get("rss_before_kib") or 0)
        grown = (log["rss_after_kib"] - base) * 1024
        parts.append(f"{int(log.get('entries') or 0)}-entry log {log['rss_after_kib'] / 1024:.1f} MiB "
                     f"(held {grown / log['file_bytes']:.1f}x its {log['file_bytes'] / 1e6:.1f} MB)")
    if parts:
        budget.note = "; ".join(parts)
        rows.append(budget)
    return rows


def target_text(value, op, limit):
    if value is None:
        return f"{op}{limit:g} MISS"
    ok = value >= limit if op == ">=" else value < limit if op == "<" else value <= limit
    return f"{op}{limit:g} {'ok' if ok else 'MISS'}"


def add_ratios(rows):
    by_workload = {}
    for row in rows:
        by_workload.setdefault(row.workload, []).append(row)
    for workload, group in by_workload.items():
        if workload == "W5":
            continue
        base_front = "loopback" if workload == "W3" else "direct"
        base = next((r for r in group if r.front == base_front and r.figure), None)
        peers = [r for r in group if r.front in PEERS and r.figure is not None]
        best = None
        if peers:
            best = (max if group[0].higher_is_better else min)(peers, key=lambda r: r.figure)
        for row in group:
            if row.figure is None:
                continue
            if base and row.front != "loopback":
                row.vs_direct = row.figure / base.figure
            if best and row.front not in ("loopback", "direct") and best.figure:
                row.vs_peer = row.figure / best.figure
        for row in group:
            if row.front != "ours":
                continue
            if row.figure is None:
                row.target = "MISS (no figure)"
                continue
            if workload == "W1":
                row.target = ", ".join([target_text(row.vs_direct, ">=", 0.97),
                                        "cpu " + target_text(row.front_cpu, "<=", 0.9)])
            elif workload == "W2":
                parts = [target_text(row.vs_direct, ">=", 0.80), "cpu " + target_text(row.front_cpu, "<=", 70)]
                if best and best.p99_ms is not None:
                    parts.append("p99 " + target_text(row.p99_ms, "<=", round(best.p99_ms, 2)))
                row.target = ", ".join(parts)
            elif workload == "W3":
                row.target = ", ".join([target_text(row.vs_direct, ">=", 0.75),
                                        "cpu " + target_text(row.front_cpu, "<=", 70)])
            elif workload == "W4":
                row.target = target_text(row.figure, "<=", 8)
            if row.errors:
                row.target += ", errors MISS"


def fmt(value, digits=2):
    if value is None:
        return "-"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.{digits}f}"


def render(rows, meta):
    headers = ["Workload", "Front", "Via", "Median", "Unit", "x direct", "x best peer", "p50 ms", "p99 ms",
               "Front CPU", "microsocks CPU", "Load gen CPU", "Errors", "Target (ours)"]
    names = {"W1": "W1 bulk", "W2": "W2 churn", "W3": "W3 http", "W4": "W4 idle", "W5": "W5 log", "W6": "W6 costs"}
    lines = []
    for row in rows:
        skipped = bool(row.failures) and all(f.startswith("skipped") for f in row.failures)
        if row.figure is not None:
            median_text = fmt(row.figure)
        else:
            median_text = "skipped" if skipped else "ERROR"
        errors = str(row.errors)
        if row.failures:
            errors += " " + ("" if skipped else "failed: ") + "; ".join(row.failures)[:70]
        elif row.error_kinds and row.errors:
            kinds = ", ".join(f"{k} x{n}" for k, n in row.error_kinds.items() if n)
            errors += f" ({kinds[:60]})"
        if row.note:
            errors += f" [{row.note}]"
        cpu_unit = f" {row.cpu_unit}" if row.front_cpu is not None else ""
        up_unit = f" {row.cpu_unit}" if row.upstream_cpu is not None else ""
        lg_unit = f" {row.loadgen_unit}" if row.loadgen_cpu is not None else ""
        lines.append([names.get(row.workload, row.workload), row.front, row.via, median_text, row.unit,
                      fmt(row.vs_direct), fmt(row.vs_peer), fmt(row.p50_ms), fmt(row.p99_ms),
                      fmt(row.front_cpu) + cpu_unit, fmt(row.upstream_cpu) + up_unit,
                      fmt(row.loadgen_cpu) + lg_unit, errors, row.target])
    widths = [max(len(str(x)) for x in col) for col in zip(headers, *lines)]
    out = []
    title = (f"Tansel benchmark, {meta.get('mode')} mode, {meta.get('reps')} repetition(s), "
             f"{meta.get('started')}, {meta.get('cpus')} CPUs, load {meta.get('load_start')}")
    out.append(title)
    out.append("  ".join(h.ljust(w) for h, w in zip(headers, widths)))
    out.append("  ".join("-" * w for w in widths))
    previous = None
    for line, row in zip(lines, rows):
        if previous and previous != row.workload:
            out.append("")
        previous = row.workload
        out.append("  ".join(str(x).ljust(w) for x, w in zip(line, widths)).rstrip())
    out.append("")
    check = self_check(rows)
    if check:
        out.append(check)
    out.append("Medians over repetitions. x direct: ratio to the SOCKS5 client straight to microsocks "
               "(W3: to wrk straight to the target; W4: to microsocks' own growth). Front CPU for 'direct' "
               "is microsocks'. Load gen CPU: W2 per tunnel, W1/W3 share of one core.")
    return "\n".join(out)


def self_check(rows):
    """What shows that the load generator is not what bounds the proxied figures."""
    parts = []
    for workload, unit in (("W1", "MB/s"), ("W2", "tunnels/s"), ("W3", "req/s")):
        group = [r for r in rows if r.workload == workload and r.figure]
        loop = next((r for r in group if r.front == "loopback"), None)
        proxied = [r for r in group if r.front != "loopback"]
        if not loop or not proxied:
            continue
        best = max(proxied, key=lambda r: r.figure)
        text = f"{workload} loopback {fmt(loop.figure)} {unit} = {loop.figure / best.figure:.1f}x the best proxied"
        if workload == "W2":
            costs = [r.loadgen_cpu for r in proxied if r.loadgen_cpu]
            if costs:
                worst = max(costs)
                text += (f", load generator at most {fmt(worst)} us CPU per proxied tunnel "
                         f"(one core drives {1e6 / worst:,.0f}/s)")
        parts.append(text)
    return "Self-check: " + "; ".join(parts) + "." if parts else ""


ORDER = {"loopback": 0, "direct": 1, "tinyproxy": 2, "privoxy": 3, "ours": 4}


def command_table(args):
    with open(args.meta) as f:
        meta = json.load(f)
    raw = []
    with open(args.raw) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            try:
                raw.append(json.loads(line))
            except json.JSONDecodeError:
                raw.append({"error": "unreadable record: " + line[:80]})
    cases = {}
    for r in raw:
        if r.get("workload") in ("W1", "W2", "W3", "W4"):
            cases.setdefault((r["workload"], r.get("front", "?"), r.get("via", "?")), []).append(r)
    rows = [summarise_case(w, f, v, rs) for (w, f, v), rs in
            sorted(cases.items(), key=lambda kv: (kv[0][0], ORDER.get(kv[0][1], 9), kv[0][2]))]
    add_ratios(rows)
    rows += summarise_w5([r for r in raw if r.get("workload") == "W5"])
    rows += summarise_w6([r for r in raw if r.get("workload") == "W6"], [r for r in raw if r.get("workload") == "W4"])
    table = render(rows, meta)
    print(table)
    with open(args.json, "w") as f:
        json.dump({"meta": meta, "summary": [r.to_json() for r in rows], "raw": raw, "table": table.splitlines()},
                  f, indent=1)
        f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    wrk = sub.add_parser("wrk")
    wrk.add_argument("--out", required=True)
    wrk.add_argument("--time", required=True)
    wrk.add_argument("--tag", action="append", default=[])
    wrk.add_argument("--cpu", action="append", default=[])
    table = sub.add_parser("table")
    table.add_argument("--raw", required=True)
    table.add_argument("--meta", required=True)
    table.add_argument("--json", required=True)
    args = parser.parse_args()
    {"wrk": command_wrk, "table": command_table}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
