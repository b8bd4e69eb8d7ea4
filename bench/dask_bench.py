#!/usr/bin/python3
"""How fast tools/tallyweb-dask counts on this machine, against one tallyweb run.

    python3 bench/dask_bench.py --bin build/tallyweb [--lines 10000000]
        [--distinct-lines 5000000] [--dir DIR] [--reps 3] [--slow-reps 2]

Makes (or reuses, in --dir) two logs with bench/genlog.py: a plain one of
--lines lines and a distinct-keys one (every line its own host and path) of
--distinct-lines lines. Then prints, as medians over the repetitions, in one
run so that the ratios compare like with like:

  1. one all-core tallyweb run (-M) over the plain log, against the driver
     with 8 local workers (one processor each) over it, cluster start
     included; the driver's phases (--timings) are shown apart, the cluster
     start among them;
  2. the CPU-bound run (-M -a -b -dt) over the distinct-keys log: the driver
     with 4 workers of 2 processors each against 1 such worker, and one
     2-processor tallyweb run; and the 4 workers with --key-partitions 4;
     The same runs with the listings cut by -t 10 (-M -f -r -b, and
     -M -a -b -dt), with and without key partitions;
  3. the merge tree's effect: the same driver runs with the parts merged on
     the workers (--merge-fanin 8, the default) and sent whole to the
     driver's report run (--merge-fanin 0), and 4 workers against 1 without
     the tree.

Figures only: nothing is asserted. Every driver report is checked against
the one tallyweb run's (the clock lines aside) once.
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
DRIVER = os.path.join(HERE, "..", "tools", "tallyweb-dask")
GENLOG = os.path.join(HERE, "genlog.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def masked(report):
    return b"\n".join(line for line in report.split(b"\n")
                      if b"Local date:" not in line and b"Running time:" not in line)


def make_log(path, lines, distinct):
    if os.path.exists(path):
        return
    cmd = [PYTHON, GENLOG, "-n", str(lines), "-o", path + ".part"]
    if distinct:
        cmd.insert(2, "--distinct")
    start = time.perf_counter()
    subprocess.run(cmd, check=True)
    os.rename(path + ".part", path)
    print("made %s (%d lines, %d bytes) in %.1f s" % (path, lines, os.path.getsize(path),
                                                      time.perf_counter() - start))


def timed(cmd):
    """Wall time, standard output and standard error of one run."""
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), proc.stderr.decode()))
    return took, proc.stdout, proc.stderr


def phases(stderr):
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r"tallyweb-dask: (.+): ([0-9.]+) s", stderr.decode())}


class Bench:
    def __init__(self, args):
        self.args = args
        self.reference = {}

    def single(self, log, options, cpus=None):
        cmd = [self.args.bin] + options + ["-l", log]
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        times = []
        for _ in range(self.reps(options)):
            took, out, _ = timed(cmd)
            times.append(took)
        self.reference[(log, tuple(options))] = masked(out)
        return statistics.median(times)

    def reps(self, options):
        return self.args.slow_reps if "-dt" in options else self.args.reps

    def driver(self, log, options, extra):
        cmd = [PYTHON, DRIVER, "--tallyweb", self.args.bin, "--timings"] + extra + [log, "--"] \
            + options
        times, split = [], []
        for _ in range(self.reps(options)):
            took, out, err = timed(cmd)
            times.append(took)
            split.append(phases(err))
        if masked(out) != self.reference[(log, tuple(options))]:
            sys.exit("the driver's report differs from one run: %s" % " ".join(cmd))
        middle = sorted(range(len(times)), key=times.__getitem__)[len(times) // 2]
        return times[middle], split[middle]


def show(name, seconds, parts=None):
    line = "  %-52s %8.3f s" % (name, seconds)
    if parts:
        line += "   (" + ", ".join("%s %.2f" % (k.replace("the ", ""), v)
                                    for k, v in parts.items() if k != "in all") + ")"
    print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the tallyweb program")
    parser.add_argument("--lines", type=int, default=10_000_000)
    parser.add_argument("--distinct-lines", type=int, default=5_000_000)
    parser.add_argument("--dir", help="where the logs are made and kept (default: a temporary "
                        "directory, removed at the end)")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--slow-reps", type=int, default=2, help="repetitions of the CPU-bound runs")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    tmp = None
    if not args.dir:
        tmp = tempfile.TemporaryDirectory(prefix="dask-bench-")
        args.dir = tmp.name
    plain = os.path.join(args.dir, "plain-%d.log" % args.lines)
    distinct = os.path.join(args.dir, "distinct-%d.log" % args.distinct_lines)
    make_log(plain, args.lines, False)
    make_log(distinct, args.distinct_lines, True)
    cores = len(os.sched_getaffinity(0))
    print("machine: %d usable processors; load average %.1f" % (cores, os.getloadavg()[0]))
    bench = Bench(args)

    print("\n1. %d-line plain log (%d MB), -M" % (args.lines, os.path.getsize(plain) >> 20))
    one = bench.single(plain, ["-M"])
    show("one tallyweb run, all %d processors" % cores, one)
    eight, eight_parts = bench.driver(plain, ["-M"], ["--workers", "8"])
    show("driver, 8 workers x 1 processor, in all", eight, eight_parts)
    start = eight_parts.get("starting the cluster", 0.0)
    loading = eight_parts.get("loading Dask", 0.0)
    print("  driver / one run: %.2f; without the cluster start: %.2f; without loading Dask "
          "too: %.2f" % (eight / one, (eight - start) / one, (eight - start - loading) / one))
    bare = timed([PYTHON, "-c", "import distributed"])[0]
    print("  the interpreter's start and the import of Dask alone: %.3f s" % bare)

    print("\n2. %d-line distinct-keys log (%d MB), -M -a -b -dt"
          % (args.distinct_lines, os.path.getsize(distinct) >> 20))
    cpu = ["-M", "-a", "-b", "-dt"]
    two = bench.single(distinct, cpu, cpus="0,1" if cores >= 2 else None)
    show("one tallyweb run on 2 processors", two)
    four, four_parts = bench.driver(distinct, cpu, ["--workers", "4", "--threads-per-task", "2"])
    show("driver, 4 workers x 2 processors", four, four_parts)
    single, single_parts = bench.driver(distinct, cpu,
                                        ["--workers", "1", "--threads-per-task", "2"])
    show("driver, 1 worker x 2 processors", single, single_parts)
    count = "counting and merging"
    print("  4 workers / 1 worker: %.2f in all, %.2f counting and merging"
          % (four / single, four_parts.get(count, 0) / max(1e-9, single_parts.get(count, 0))))
    keyed, keyed_parts = bench.driver(distinct, cpu, ["--workers", "4", "--threads-per-task", "2",
                                                      "--key-partitions", "4"])
    show("driver, 4 workers x 2 processors, --key-partitions 4", keyed, keyed_parts)
    print("  with key partitions, 4 workers / 1 worker: %.2f in all, %.2f counting and merging"
          % (keyed / single, keyed_parts.get(count, 0) / max(1e-9, single_parts.get(count, 0))))

    # The same with the listings cut by -t: the report run keeps each key
    # partition's top rows only (the tree and the domains of -a keep the
    # requests and hosts whole).
    for cut in (["-M", "-f", "-r", "-b", "-t", "10"], ["-M", "-a", "-b", "-dt", "-t", "10"]):
        print("\n2%s. the same log, %s" % ("b" if "-f" in cut else "c", " ".join(cut)))
        two_cut = bench.single(distinct, cut, cpus="0,1" if cores >= 2 else None)
        show("one tallyweb run on 2 processors", two_cut)
        runs = {}
        for workers, keyed in ((4, 4), (1, 4), (4, 1), (1, 1)):
            extra = ["--workers", str(workers), "--threads-per-task", "2"]
            if keyed > 1:
                extra += ["--key-partitions", str(keyed)]
            runs[(workers, keyed)] = bench.driver(distinct, cut, extra)
            show("driver, %d x 2%s" % (workers, ", --key-partitions %d" % keyed if keyed > 1
                                       else ""), *runs[(workers, keyed)])
        for keyed in (4, 1):
            (a, a_parts), (b, b_parts) = runs[(4, keyed)], runs[(1, keyed)]
            print("  %s1 worker / 4 workers (the speed-up): %.2f in all, %.2f counting and merging"
                  % ("with key partitions, " if keyed > 1 else "", b / a,
                     b_parts.get(count, 0) / max(1e-9, a_parts.get(count, 0))))

    print("\n3. the merge tree (--merge-fanin 8) against every part to the report (0)")
    flat8, flat8_parts = bench.driver(plain, ["-M"], ["--workers", "8", "--merge-fanin", "0"])
    show("plain log, 8 workers, --merge-fanin 0", flat8, flat8_parts)
    print("  tree / no tree: %.2f" % (eight / flat8))
    flat4, flat4_parts = bench.driver(distinct, cpu, ["--workers", "4", "--threads-per-task",
                                                      "2", "--merge-fanin", "0"])
    show("distinct-keys log, 4 x 2, --merge-fanin 0", flat4, flat4_parts)
    print("  tree / no tree: %.2f" % (four / flat4))
    flat1, flat1_parts = bench.driver(distinct, cpu, ["--workers", "1", "--threads-per-task",
                                                      "2", "--merge-fanin", "0"])
    show("distinct-keys log, 1 x 2, --merge-fanin 0", flat1, flat1_parts)
    print("  tree / no tree: %.2f; without the tree, 4 workers / 1 worker: %.2f"
          % (single / flat1, flat4 / flat1))
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
