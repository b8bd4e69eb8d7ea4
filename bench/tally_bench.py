#!/usr/bin/env python3
"""Tally files against one run, and tallyweb-dask on a LocalCluster.

    python3 bench/tally_bench.py --bin build/tallyweb [--log LOG] [--reps 3]
                                 [--cluster-logs 8] [--workers 1 2 4 8]

On a 2,000,000-line common-format log (the shared generator's, cached under
/tmp, or --log), with -M -a -b: the median wall time of one run; of the
same run writing its tallies (-Tw); of the log cut in two halves, the first
half's tallies read before the second half (-Tr a -l b) and both halves'
tallies alone (-Tr a -Tr b), against one run over the whole log; the size
of a tally file in bytes per key (distinct hosts plus distinct requests)
and the keys read and merged per second. Then tallyweb-dask over
--cluster-logs copies of the log on a LocalCluster of each --workers count.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENLOG = os.path.join(HERE, "..", "..", "shared", "bench", "genlog.py")
DRIVER = os.path.join(HERE, "..", "tools", "tallyweb-dask")
OPTIONS = ["-M", "-a", "-b"]


def generate(lines):
    path = "/tmp/tallyweb-bench-%d.log" % lines
    if not os.path.exists(path):
        subprocess.run([sys.executable, GENLOG, "-n", str(lines), "--seed", "1", "-o",
                        path + ".part"], check=True)
        os.replace(path + ".part", path)
    return path


def wall(cmd, reps):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def walls(cmds, reps):
    times = [[] for _ in cmds]
    for _ in range(reps):
        for i, cmd in enumerate(cmds):
            times[i].append(wall(cmd, 1))
    return [statistics.median(t) for t in times]


def report(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--log")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--cluster-logs", type=int, default=8)
    ap.add_argument("--workers", type=int, nargs="*", default=[1, 2, 4, 8])
    a = ap.parse_args()
    bin_ = os.path.abspath(a.bin)
    log = a.log or generate(2000000)
    tmp = tempfile.mkdtemp(prefix="tallyweb-tally-bench-")
    with open(log, "rb") as f:
        data = f.read()
    lines = data.count(b"\n")
    cut = data.index(b"\n", len(data) // 2) + 1
    half_a, half_b = os.path.join(tmp, "a.log"), os.path.join(tmp, "b.log")
    with open(half_a, "wb") as f:
        f.write(data[:cut])
    with open(half_b, "wb") as f:
        f.write(data[cut:])
    del data
    whole_t, ta, tb = (os.path.join(tmp, n) for n in ("whole.tally", "a.tally", "b.tally"))
    subprocess.run([bin_] + OPTIONS + ["-l", half_a, "-Tw", ta], stdout=subprocess.DEVNULL,
                   check=True)
    subprocess.run([bin_] + OPTIONS + ["-l", half_b, "-Tw", tb], stdout=subprocess.DEVNULL,
                   check=True)

    # The runs take turns within each repetition, so that a machine whose
    # load changes meanwhile weighs on all of them alike.
    one, write, then_log, second_half, both, read_whole = walls([
        [bin_] + OPTIONS + ["-l", log],
        [bin_] + OPTIONS + ["-l", log, "-Tw", whole_t],
        [bin_] + OPTIONS + ["-Tr", ta, "-l", half_b],
        [bin_] + OPTIONS + ["-l", half_b],
        [bin_] + OPTIONS + ["-Tr", ta, "-Tr", tb],
        [bin_, "-M", "-c", "-b", "-Tr", whole_t]], a.reps)
    text = report([bin_, "-M", "-r", "-b", "-t", "1", "-Tr", whole_t])
    hosts = int(re.search(r"Total unique hosts: (\d+)", text).group(1))
    requests = int(re.search(r"(\d+) unique requests", text).group(1))
    size = os.path.getsize(whole_t)
    print("log: %s, %d lines, %d bytes; options %s; median of %d" %
          (log, lines, os.path.getsize(log), " ".join(OPTIONS), a.reps))
    print("| run | wall s | vs one run |")
    print("|---|---:|---:|")
    for name, t in [("one run over the log", one), ("the same, writing -Tw", write),
                    ("-Tr first-half -l second-half", then_log),
                    ("  (second half alone)", second_half),
                    ("-Tr first-half -Tr second-half (no log)", both),
                    ("-Tr whole.tally -c (no log)", read_whole)]:
        print("| %s | %.3f | %+.1f%% |" % (name, t, 100.0 * (t - one) / one))
    print("tally file of the whole log: %d bytes; %d hosts + %d requests" % (size, hosts, requests))
    keys = hosts + requests
    if keys:
        print("bytes per key: %.1f; keys read and merged per second (-Tr whole.tally -c): %.2f M"
              % (size / keys, keys / read_whole / 1e6))

    logs = []
    for i in range(a.cluster_logs):
        path = os.path.join(tmp, "server%d.log" % i)
        os.link(log, path) if os.stat(log).st_dev == os.stat(tmp).st_dev else os.symlink(log, path)
        logs.append(path)
    if a.workers:
        print("\ntallyweb-dask over %d logs of %d lines (%s), LocalCluster, one thread a worker:"
              % (len(logs), lines, " ".join(OPTIONS)))
        print("| workers | wall s | lines/s |")
        print("|---:|---:|---:|")
        for n in a.workers:
            t = wall(["/usr/bin/python3", DRIVER, "--workers", str(n), "--tallyweb", bin_] + logs +
                     ["--"] + OPTIONS, 1)
            print("| %d | %.2f | %.2f M |" % (n, t, len(logs) * lines / t / 1e6))
        concatenated = wall(["sh", "-c", "cat %s | %s %s -i -l %s" %
                             (" ".join(logs), bin_, " ".join(OPTIONS), logs[0])], 1)
        print("| one run over the logs joined (cat \\| tallyweb -i) | %.2f | %.2f M |" %
              (concatenated, len(logs) * lines / concatenated / 1e6))


if __name__ == "__main__":
    main()
