#!/usr/bin/env python3
"""Turns Google Benchmark JSON from tinctor_bench into Markdown tables and an SVG chart.

Tables: the 8-bit jobs of interest (our megapixels per second, the streaming bound for the job's
byte counts, our share of it, the fastest peer library and our ratio to it); thread scaling (all
cores through the public API beside every thread streaming its own band); every benchmark.
The chart (plain SVG, no plotting library) shows the jobs of interest on the large raster, ours
beside the peers and the bound, and the thread scaling. It is written next to the JSON unless
--svg names another file.

Usage: table.py [bench.json] [--svg chart.svg]
"""
import json
import math
import os
import re
import sys
from html import escape

# (label, job/layout/pair) of the 8-bit jobs people compare.
JOBS_OF_INTEREST = [
    ("RGB → gray", "gray_from_RGB/interleaved/u8_from_u8"),
    ("RGB → CMYK", "CMYK_from_RGB/interleaved/u8_from_u8"),
    ("CMYK → RGB", "RGB_from_CMYK/interleaved/u8_from_u8"),
    ("RGB → YIQ", "YIQ_from_RGB/interleaved/u8_from_u8"),
    ("RGB8 → RGB16", "RGB_from_RGB/interleaved/u16_from_u8"),
    ("RGB8 → RGB float", "RGB_from_RGB/interleaved/f32_from_u8"),
    ("RGB → BGR", "RGB_from_RGB/swapped/u8_from_u8"),
    ("RGB → 256-colour index, random", "RGB_from_RGB/palette-destination/u8_from_u8"),
    ("RGB → 256-colour index, gradients", "RGB_from_RGB/palette-destination-natural/u8_from_u8"),
    ("RGB → 256-colour index, random, first transform", "RGB_from_RGB/palette-destination-first/u8_from_u8"),
]


class Results:
    def __init__(self, runs):
        self.ours = {}    # (job, layout, pair, size) -> (Mpx/s, read bytes, write bytes)
        self.bounds = {}  # (read, write, threads or None, size) -> Mpx/s
        self.peers = {}   # (job, layout, pair, size) -> {peer: Mpx/s}
        self.order = []   # our keys in run order
        for r in runs:
            if r.get("run_type") == "aggregate" or "items_per_second" not in r or r.get("error_occurred"):
                continue
            mpx = r["items_per_second"] / 1e6
            # Google Benchmark appends options such as real_time or min_time:0.1 to the name.
            parts = [p for p in r["name"].split("/") if p != "real_time" and ":" not in p]
            if parts[0] == "bound":
                m = re.fullmatch(r"read(\d+)_write(\d+)", parts[1])
                if not m:
                    continue
                threads = int(parts[2].split("-")[1]) if len(parts) == 4 else None
                self.bounds[(int(m.group(1)), int(m.group(2)), threads, parts[-1])] = mpx
            elif parts[0] == "peer" and len(parts) >= 6:
                self.peers.setdefault(tuple(parts[2:6]), {})[parts[1]] = mpx
            elif len(parts) >= 4:
                key = tuple(parts[:4])
                shape = (round(r.get("src_bytes_per_px", 0)), round(r.get("dst_bytes_per_px", 0)))
                self.ours[key] = (mpx,) + shape
                self.order.append(key)

    def bound(self, key):
        job, layout, pair, size = key
        _, read, write = self.ours[key]
        threads = int(layout.split("-")[1]) if layout.startswith("threads-") else None
        return self.bounds.get((read, write, threads, size))

    def fastest_peer(self, key):
        peers = self.peers.get(key)
        if not peers:
            return None, None
        name = max(peers, key=peers.get)
        return name, peers[name]


def fmt(x, digits=1):
    return "-" if x is None else f"{x:,.{digits}f}"


def pct(a, b):
    return "-" if a is None or not b else f"{100 * a / b:.0f} %"


def times(a, b):
    return "-" if a is None or not b else f"{a / b:.2f}×"


def machine_line(context):
    caches = [c for c in context.get("caches", []) if c.get("type") in ("Unified", "Data")]
    last = max(caches, key=lambda c: c.get("level", 0)) if caches else None
    parts = [f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz"]
    if last:
        parts.append(f"L{last['level']} {last['size'] // 1024 // 1024} MiB")
    if context.get("load_avg"):
        parts.append("load average at start " + ", ".join(f"{x:.1f}" for x in context["load_avg"]))
    return ("Machine: " + "; ".join(parts) + ". Mpx/s are megapixels per second on one thread unless said; "
            "peers' results differ from ours in rounding (and for YIQ in the matrix): they are speed references.")


def interest_table(res, out):
    out.append("### 8-bit jobs, one thread\n")
    out.append("| job | size | Mpx/s | bound Mpx/s | of bound | fastest peer | peer Mpx/s | ours / peer |")
    out.append("|---|---|---:|---:|---:|---|---:|---:|")
    for size in ("large", "cache"):
        for label, job in JOBS_OF_INTEREST:
            key = tuple(job.split("/")) + (size,)
            if key not in res.ours:
                continue
            mpx = res.ours[key][0]
            bound = res.bound(key)
            peer, peer_mpx = res.fastest_peer(key)
            out.append(f"| {label} | {size} | {fmt(mpx)} | {fmt(bound, 0)} | {pct(mpx, bound)} | {peer or '-'} | "
                       f"{fmt(peer_mpx)} | {times(mpx, peer_mpx)} |")
    out.append("")


def thread_rows(res):
    """{job: [(threads, Mpx/s, bound Mpx/s)]} of the threaded cases, by thread count."""
    rows = {}
    for key in res.order:
        job, layout, pair, size = key
        if layout.startswith("threads-"):
            rows.setdefault(job, []).append((int(layout.split("-")[1]), res.ours[key][0], res.bound(key)))
    for job in rows:
        rows[job].sort()
    return rows


def thread_table(res, out):
    rows = thread_rows(res)
    if not rows:
        return
    out.append("### Thread scaling, 8-bit, 8193 × 4096, one transformer per band of rows\n")
    out.append("| job | threads | Mpx/s | speed-up | bound Mpx/s | bound speed-up | of bound |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    for job, cases in rows.items():
        one, one_bound = cases[0][1], cases[0][2]
        for threads, mpx, bound in cases:
            out.append(f"| {job} | {threads} | {fmt(mpx)} | {times(mpx, one)} | {fmt(bound, 0)} | "
                       f"{times(bound, one_bound)} | {pct(mpx, bound)} |")
    out.append("")


def full_table(res, out):
    out.append("### Every benchmark\n")
    out.append("| job | layout | pair | size | Mpx/s | bound Mpx/s | of bound | fastest peer | ours / peer |")
    out.append("|---|---|---|---|---:|---:|---:|---|---:|")
    for key in res.order:
        job, layout, pair, size = key
        mpx = res.ours[key][0]
        bound = res.bound(key)
        peer, peer_mpx = res.fastest_peer(key)
        peer_text = f"{peer} {fmt(peer_mpx)}" if peer else "-"
        out.append(f"| {job} | {layout} | {pair} | {size} | {fmt(mpx)} | {fmt(bound, 0)} | {pct(mpx, bound)} | "
                   f"{peer_text} | {times(mpx, peer_mpx)} |")
    out.append("")


# --- SVG -------------------------------------------------------------------------------------

# One colour a library (the legend names libraries; a bar's tooltip names the function).
COLOURS = {"ours": "#1f77b4", "bound": "#b0b0b0", "opencv": "#d62728", "libyuv": "#2ca02c", "babl": "#9467bd"}
FALLBACK = ["#ff7f0e", "#8c564b", "#e377c2", "#17becf"]


def colour(series):
    library = series.split(".")[0]
    if library in COLOURS:
        return COLOURS[library]
    return FALLBACK[hash(library) % len(FALLBACK)]


def bar_panel(title, groups, top, width, log):
    """Horizontal grouped bars. groups: [(label, [(series, value)])]. Returns (svg lines, height)."""
    label_w, value_w, bar_h, gap = 250, 70, 13, 10
    plot_w = width - label_w - value_w - 20
    values = [v for _, bars in groups for _, v in bars if v]
    if not values:
        return [], 0
    hi = max(values)
    lo = min(values)
    if log:
        lo_exp = math.floor(math.log10(lo))
        hi_exp = math.ceil(math.log10(hi))
        if hi_exp == lo_exp:
            hi_exp += 1
        ticks = [10 ** e for e in range(lo_exp, hi_exp + 1)]

        def xpos(v):
            return plot_w * (math.log10(v) - lo_exp) / (hi_exp - lo_exp)
    else:
        step = 10 ** math.floor(math.log10(hi))
        for s in (step / 5, step / 2, step):
            if hi / s <= 8:
                step = s
                break
        top_value = step * math.ceil(hi / step)
        ticks = [step * i for i in range(int(round(top_value / step)) + 1)]

        def xpos(v):
            return plot_w * v / top_value

    title_svg = [f'<text x="10" y="{top + 18}" font-size="15" font-weight="bold">{escape(title)}</text>']
    bars_svg, grid_svg = [], []
    y = top + 40
    axis_top = y
    for label, bars in groups:
        shown = [(s, v) for s, v in bars if v]
        bars_svg.append(f'<text x="{label_w - 8}" y="{y + bar_h * len(shown) / 2 + 4:.1f}" text-anchor="end" '
                        f'font-size="12">{escape(label)}</text>')
        for series, v in shown:
            w = max(xpos(v), 1)
            bars_svg.append(f'<rect x="{label_w}" y="{y}" width="{w:.1f}" height="{bar_h - 2}" '
                            f'fill="{colour(series)}"><title>{escape(series)}: {v:,.1f} Mpx/s</title></rect>')
            bars_svg.append(f'<text x="{label_w + w + 4:.1f}" y="{y + bar_h - 3}" font-size="10">{v:,.{0 if v >= 10 else 1}f}</text>')
            y += bar_h
        y += gap
    axis_bottom = y
    # Grid lines and their values, drawn under the bars.
    for t in ticks:
        x = label_w + xpos(t)
        grid_svg.append(f'<line x1="{x:.1f}" y1="{axis_top - 4}" x2="{x:.1f}" y2="{axis_bottom}" stroke="#ddd"/>')
        grid_svg.append(f'<text x="{x:.1f}" y="{axis_bottom + 14}" font-size="10" text-anchor="middle">{t:,.0f}</text>')
    grid_svg.append(f'<text x="{label_w + plot_w / 2:.1f}" y="{axis_bottom + 30}" font-size="11" '
                    f'text-anchor="middle">Mpx/s{" (log scale)" if log else ""}</text>')
    return title_svg + grid_svg + bars_svg, axis_bottom + 40 - top


def legend(series, top, width):
    svg, x = [], 10
    for s in series:
        name = {"ours": "vr_tinctor", "bound": "streaming bound"}.get(s, s)
        svg.append(f'<rect x="{x}" y="{top}" width="12" height="12" fill="{colour(s)}"/>')
        svg.append(f'<text x="{x + 16}" y="{top + 10}" font-size="11">{escape(name)}</text>')
        x += 30 + 7 * len(name)
        if x > width - 150:
            x = 10
            top += 18
    return svg, top + 24


def write_svg(res, path):
    width = 1000
    groups, series = [], ["ours", "bound"]
    for label, job in JOBS_OF_INTEREST:
        key = tuple(job.split("/")) + ("large",)
        if key not in res.ours:
            continue
        bars = [("ours", res.ours[key][0])]
        for peer, mpx in sorted(res.peers.get(key, {}).items()):
            bars.append((peer, mpx))
            if peer.split(".")[0] not in series:
                series.append(peer.split(".")[0])
        bars.append(("bound", res.bound(key)))
        groups.append((label, bars))
    body, y = legend(series, 10, width)
    panel, h = bar_panel("8-bit jobs, 4097 × 1024, one thread", groups, y, width, log=True)
    body += panel
    y += h + 10
    threads = thread_rows(res)
    if threads:
        groups = []
        for job, cases in threads.items():
            for n, mpx, bound in cases:
                groups.append((f"{job}, {n} thread{'s' if n > 1 else ''}", [("ours", mpx), ("bound", bound)]))
        panel, h = bar_panel("All cores through the public API, 8193 × 4096", groups, y, width, log=False)
        body += panel
        y += h + 10
    with open(path, "w") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{y}" viewBox="0 0 {width} {y}" '
                f'font-family="sans-serif">\n<rect width="100%" height="100%" fill="white"/>\n')
        f.write("\n".join(body))
        f.write("\n</svg>\n")


def main(argv):
    args = [a for a in argv if not a.startswith("--svg")]
    svg_path = None
    for i, a in enumerate(argv):
        if a == "--svg" and i + 1 < len(argv):
            svg_path = argv[i + 1]
            args.remove(svg_path)
        elif a.startswith("--svg="):
            svg_path = a.split("=", 1)[1]
    path = args[0] if args else "build-bench/bench.json"
    with open(path) as f:
        data = json.load(f)
    res = Results(data["benchmarks"])
    out = [machine_line(data.get("context", {})), ""]
    interest_table(res, out)
    thread_table(res, out)
    full_table(res, out)
    print("\n".join(out))
    write_svg(res, svg_path or os.path.join(os.path.dirname(os.path.abspath(path)), "bench.svg"))


if __name__ == "__main__":
    main(sys.argv[1:])
