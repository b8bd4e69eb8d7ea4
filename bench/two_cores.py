#!/usr/bin/env python3
"""How much faster tallyweb runs on two cores than on one, and how much two
cores give at best on this machine.

    python3 bench/two_cores.py --bin build/tallyweb [--log FILE] [--pairs 6,7 3,11] [--reps 5]

For each pair of processors, in turn within each repetition: the run on the
pair's first processor alone, the same run on both, and the two halves of the
log counted side by side by two one-processor runs, one on each processor (the
most two cores can give: no work is shared and nothing waits). Prints the
medians and, per repetition, the speed-up of the two-core run and of the two
halves over the one-core run. On a machine whose cores share their caches,
memory or host with other work, the halves show what is left for the program.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENLOG = os.path.join(HERE, "..", "..", "shared", "bench", "genlog.py")


def timed(commands):
    """Runs the commands side by side and returns the wall time of all."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        running = [subprocess.Popen(c, stdout=null, stderr=null) for c in commands]
        statuses = [p.wait() for p in running]
    if any(statuses):
        sys.exit("failed: %s" % commands)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--log", help="the log (default: a generated 2,000,000-line log)")
    ap.add_argument("--pairs", nargs="+", default=["6,7", "3,11", "0,14"])
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--options", default="-M -a -b")
    a = ap.parse_args()

    log = a.log or "/tmp/tallyweb-bench-2000000.log"
    if not os.path.exists(log):
        subprocess.run([sys.executable, GENLOG, "-n", "2000000", "--seed", "1", "-o", log], check=True)
    work = tempfile.mkdtemp(prefix="tallyweb-two-cores-")
    with open(log, "rb") as f:
        lines = f.readlines()
    halves = [os.path.join(work, "first.log"), os.path.join(work, "second.log")]
    for path, part in zip(halves, (lines[: len(lines) // 2], lines[len(lines) // 2:])):
        with open(path, "wb") as out:
            out.writelines(part)
    del lines
    options = a.options.split()

    print("log %s, tallyweb %s, %d repetitions" % (log, a.options, a.reps))
    print("%-7s %8s %8s %8s   %s   %s" % ("cores", "one", "two", "halves", "two/one speed-up", "halves/one"))
    for pair in a.pairs:
        first, second = pair.split(",")
        run = lambda cpus, path: ["taskset", "-c", cpus, a.bin] + options + ["-l", path]
        one, two, side = [], [], []
        for _ in range(a.reps):
            one.append(timed([run(first, log)]))
            two.append(timed([run(pair, log)]))
            side.append(timed([run(first, halves[0]), run(second, halves[1])]))
        gain = sorted(o / t for o, t in zip(one, two))
        best = sorted(o / s for o, s in zip(one, side))
        print("%-7s %8.3f %8.3f %8.3f   median %.2f (%s)   median %.2f (%s)"
              % (pair, statistics.median(one), statistics.median(two), statistics.median(side),
                 statistics.median(gain), " ".join("%.2f" % g for g in gain),
                 statistics.median(best), " ".join("%.2f" % g for g in best)))
    for path in halves:
        os.unlink(path)
    os.rmdir(work)


if __name__ == "__main__":
    main()
