#!/usr/bin/env python3
"""What the not-found, failing and visitor tables cost.

    python3 bench/visitor_tables.py --bin build/tallyweb [--lines 2000000] [--reps 7] [--cpu 3]

On a combined log of bench/genlog.py, in turn within each repetition:
`-Mc -a -b` (every table, the new ones among them) and the same reports
without them (the options -a turns on, less -nf -fr -vi), on all cores and
on one processor (--cpu). Prints the medians and their ratio. Then the peak
memory of `-Mc -c` with and without -vi on a log of one distinct host a
line (one visitor a line), and the bytes a visitor costs beyond the keys the
run holds anyway.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WITHOUT = ["-Mc", "-m", "-w", "-ds", "-d", "-hs", "-h", "-fa", "-ra", "-da", "-dt", "-rr", "-ua",
           "-sc", "-b"]
WITH = ["-Mc", "-a", "-b"]


def run(command):
    """Wall seconds and peak resident KiB of one run (its output dropped)."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True, text=True)
    return time.perf_counter() - start, int(proc.stderr.strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--lines", type=int, default=2_000_000)
    p.add_argument("--reps", type=int, default=7)
    p.add_argument("--cpu", default="3")
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "combined.log")
        distinct = os.path.join(tmp, "distinct.log")
        gen = [sys.executable, os.path.join(HERE, "genlog.py"), "-n", str(a.lines), "--combined",
               "--era", "20xx"]
        subprocess.run(gen + ["-o", log], check=True)
        subprocess.run(gen + ["--distinct", "-o", distinct], check=True)
        for label, pin in (("all cores", []), (f"cpu {a.cpu}", ["taskset", "-c", a.cpu])):
            times = {"without": [], "with": []}
            for _ in range(a.reps):
                for name, words in (("without", WITHOUT), ("with", WITH)):
                    times[name].append(run(pin + [a.bin] + words + ["-l", log])[0])
            w, wo = statistics.median(times["with"]), statistics.median(times["without"])
            print(f"{label}: {a.lines:,} lines, median without {wo:.3f} s, with {w:.3f} s, "
                  f"ratio {w / wo:.3f} ({a.reps} runs each)")
        for label, pin in (("all cores", []), (f"cpu {a.cpu}", ["taskset", "-c", a.cpu])):
            _, base = run(pin + [a.bin, "-Mc", "-c", "-l", distinct])
            _, vi = run(pin + [a.bin, "-Mc", "-c", "-vi", "-l", distinct])
            doc = subprocess.run([a.bin, "-Mc", "-c", "-vi", "-js", "-l", distinct], check=True,
                                 capture_output=True, text=True).stdout
            visitors = json.loads(doc)["general"]["unique_visitors"]
            print(f"{label}: peak {base / 1024:.1f} MiB without -vi, {vi / 1024:.1f} MiB with; "
                  f"{visitors:,} visitors, {(vi - base) * 1024 / visitors:.1f} bytes a visitor")


if __name__ == "__main__":
    main()
