#!/usr/bin/env python3
"""Turns Google Benchmark JSON from tinctor_bench into a Markdown table: each job's megapixels per
second, the streaming bound for its byte counts, and the ratio."""
import json
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    rate = {}
    shape = {}
    for r in runs:
        if r.get("run_type") == "aggregate" or "items_per_second" not in r:
            continue
        rate[r["name"]] = r["items_per_second"] / 1e6
        if "src_bytes_per_px" in r:
            shape[r["name"]] = (round(r["src_bytes_per_px"]), round(r["dst_bytes_per_px"]))
    print("| job | layout | pair | size | Mpx/s | bound Mpx/s | of bound |")
    print("|---|---|---|---|---:|---:|---:|")
    for name, mpx in rate.items():
        if name.startswith("bound/"):
            continue
        job, layout, pair, size = name.split("/")[:4]
        read, write = shape[name]
        bound = rate.get(f"bound/read{read}_write{write}/{size}")
        ratio = f"{100 * mpx / bound:.0f} %" if bound else "-"
        print(f"| {job} | {layout} | {pair} | {size} | {mpx:,.1f} | {bound:,.0f} | {ratio} |" if bound else
              f"| {job} | {layout} | {pair} | {size} | {mpx:,.1f} | - | - |")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench.json")
