#!/usr/bin/env python3
"""What the not-found, failing and visitor tables cost.

    python3 bench/visitor_tables.py --bin build/tallyweb [--lines 2000000] [--reps 7] [--cpu 3]

On a combined log of bench/genlog.py, in turn within each repetition:
`-Mc -a -b` (every table, the new ones among them) and the same reports
without them (the options -a turns on, less -nf -fr -vi), on all cores and
on one processor (--cpu). Prints the medians and their ratio. Then the peak
memory of `-Mc -c` with and without -vi on a log of one distinct host a
line (one visitor a line), and the bytes a visitor costs beyond the keys the
run holds anyway. Last, what the visitors of each request cost: `-Mc -vi
-ra -b` against `-Mc -vi -b` and `-Mc -ra -b` (the request table and the
visitors without each other), in time on the combined log and in peak
memory on both logs, with the bytes a visitor of a request costs (the sum
of every request's visitors) beyond the request table and the visitors.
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
        page_visitors(a, log, distinct)


def page_visitors(a, log, distinct):
    """The visitors of each request: time on `log`, memory on both logs."""
    both = ["-Mc", "-vi", "-ra", "-b"]
    runs = {"visitors alone": ["-Mc", "-vi", "-b"], "requests alone": ["-Mc", "-ra", "-b"],
            "both": both}
    times = {name: [] for name in runs}
    for _ in range(a.reps):
        for name, words in runs.items():
            times[name].append(run([a.bin] + words + ["-l", log])[0])
    medians = {name: statistics.median(t) for name, t in times.items()}
    print("request visitors, all cores: median " +
          ", ".join(f"{name} {m:.3f} s" for name, m in medians.items()) +
          f"; both / requests alone {medians['both'] / medians['requests alone']:.3f}")
    for name, path in (("combined", log), ("distinct", distinct)):
        plain = run([a.bin, "-Mc", "-c", "-l", path])[1]
        visitors = run([a.bin, "-Mc", "-c", "-vi", "-l", path])[1]
        requests = run([a.bin, "-Mc", "-ra", "-t", "-1", "-l", path])[1]
        together = run([a.bin, "-Mc", "-vi", "-ra", "-t", "-1", "-l", path])[1]
        doc = subprocess.run([a.bin, "-Mc", "-vi", "-ra", "-js", "-l", path], check=True,
                             capture_output=True, text=True).stdout
        rows = next(l for l in json.loads(doc)["listings"] if l["id"] == "requests")["rows"]
        pairs = sum(r["visitors"] for r in rows)
        extra = together - requests - (visitors - plain)
        print(f"{name} log: peak {requests / 1024:.1f} MiB with -ra, {together / 1024:.1f} MiB "
              f"with -vi -ra; {len(rows):,} requests, {pairs:,} visitors of a request, "
              f"{extra * 1024 / max(pairs, 1):.1f} bytes each beyond the requests and the "
              f"visitors")


if __name__ == "__main__":
    main()
