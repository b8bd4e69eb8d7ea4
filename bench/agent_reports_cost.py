#!/usr/bin/env python3
"""What the agent reports cost a common run, one build beside another.

    python3 bench/agent_reports_cost.py --bin build/tallyweb [--old-bin OLD/tallyweb]
        [--lines 2000000] [--reps 11] [--cpu 3] [--log FILE]

On a combined log of bench/genlog.py (--combined --era 20xx), in turn
within each repetition and for each build: `-Mc -a -b` (every report, the
browsers, systems, device kinds and crawlers among them), the same reports
less -br -os -dv -cr, and the same less every report that -a adds beyond
the specified ones (-nf -fr -vi -br -os -dv -cr), on all cores and on one
processor (--cpu). Prints the medians and the ratios to the last.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = ["-Mc", "-m", "-w", "-ds", "-d", "-hs", "-h", "-fa", "-ra", "-da", "-dt", "-rr", "-ua",
        "-sc", "-b"]
RUNS = [("-Mc -a -b", ["-Mc", "-a", "-b"]),
        ("without -br -os -dv -cr", BASE + ["-nf", "-fr", "-vi"]),
        ("without any new report", BASE)]


def wall(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bin", required=True)
    p.add_argument("--old-bin")
    p.add_argument("--lines", type=int, default=2_000_000)
    p.add_argument("--reps", type=int, default=11)
    p.add_argument("--cpu", default="3")
    p.add_argument("--log", help="a combined log to use instead of a generated one")
    a = p.parse_args()
    builds = [("new", a.bin)] + ([("old", a.old_bin)] if a.old_bin else [])
    with tempfile.TemporaryDirectory() as tmp:
        log = a.log
        if not log:
            log = os.path.join(tmp, "combined.log")
            subprocess.run([sys.executable, os.path.join(HERE, "genlog.py"), "-n", str(a.lines),
                            "--combined", "--era", "20xx", "-o", log], check=True)
        for label, pin in (("all cores", []), (f"cpu {a.cpu}", ["taskset", "-c", a.cpu])):
            times = {(b, r): [] for b, _ in builds for r, _ in RUNS}
            for _ in range(a.reps):
                for b, binary in builds:
                    for r, words in RUNS:
                        times[(b, r)].append(wall(pin + [binary] + words + ["-l", log]))
            for b, _ in builds:
                base = statistics.median(times[(b, RUNS[-1][0])])
                for r, _ in RUNS:
                    m = statistics.median(times[(b, r)])
                    print(f"{label:9} {b}: {r:24} {m:.3f} s  {m / base:.3f}x  "
                          f"(median of {a.reps})")


if __name__ == "__main__":
    main()
