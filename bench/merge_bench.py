#!/usr/bin/python3
"""How fast tally files merge, against reading the logs they came from.

    python3 bench/merge_bench.py --bin build/tallyweb [--old-bin OLD/tallyweb]
        [--lines 1000000] [--tallies 64] [--tally-lines 62500] [--fanin 8]
        [--partitions 8] [--jobs 8] [--dir DIR] [--reps 3]
        [--report "-M -f -r -b -t 10"]

Figures only, medians over --reps, the runs taking turns in each repetition:

  1. a log of --lines lines of bench/genlog.py --distinct (every line its
     own host and path: two keys a line) reported with -M -a -b, against
     its tally file reported so with -Tr (and with --old-bin, side by
     side); the tally read alone (-M -c -b -Tr: -c with a log would count
     no keyed table, so it is no measure of the log); the tally's bytes per
     key and the keys merged per second;
  2. --tallies tally files of --tally-lines distinct lines each (the parts
     of one distinct log, so no key is in two): one -Tr run over all of
     them, against a tree of -Tr runs merging --fanin files at a time,
     --jobs at once, then the report run over the last file; and the same
     tree with the tallies written as --partitions key partitions (-Tp),
     each partition's tree merged apart and the partitions joined by the
     report run; the tree's depth and the largest file a run holds. The
     plain tree is also run as tallyweb-dask runs it where it reads the
     files itself: stopped at --fanin files, which the report run merges;
     so is each partition's tree (the report run merges each partition's
     last files, partition beside partition, then joins them), and one
     -Tr run over every leaf's partitions, with no tree at all. The runs
     at the end (the one -Tr run and each tree's report run) print
     --report (default -M -c -b): with -t and list reports, the report run
     keeps only each partition's top rows (see the manual's -Tp).
"""

import argparse
import concurrent.futures
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENLOG = os.path.join(HERE, "genlog.py")
OPTIONS = ["-M", "-c", "-b"]


def run(cmd):
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)


def timed(work):
    t0 = time.perf_counter()
    work()
    return time.perf_counter() - t0


def medians(works, reps):
    times = [[] for _ in works]
    for _ in range(reps):
        for i, work in enumerate(works):
            times[i].append(timed(work))
    return [statistics.median(t) for t in times]


def distinct_log(directory, lines):
    path = os.path.join(directory, "distinct-%d.log" % lines)
    if not os.path.exists(path):
        subprocess.run([sys.executable, GENLOG, "--distinct", "-n", str(lines), "-o", path + ".part"],
                       check=True)
        os.replace(path + ".part", path)
    return path


def cut(log, parts, directory):
    """The log cut into `parts` files of whole lines."""
    with open(log, "rb") as f:
        lines = f.readlines()
    paths = []
    per = math.ceil(len(lines) / parts)
    for p in range(parts):
        path = os.path.join(directory, "part%03d.log" % p)
        with open(path, "wb") as f:
            f.writelines(lines[p * per:(p + 1) * per])
        paths.append(path)
    return paths


def tree(binary, files, fanin, jobs, directory, name, left=1):
    """Merges `files` fanin at a time, level by level, jobs runs at once,
    until no more than `left` are left; returns them and the depth."""
    level, depth = list(files), 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        while len(level) > left:
            depth += 1
            groups = [level[i:i + fanin] for i in range(0, len(level), fanin)]
            outs = [os.path.join(directory, "%s-l%d-%d.tally" % (name, depth, g))
                    for g in range(len(groups))]
            cmds = [[binary] + OPTIONS + sum([["-Tr", f] for f in group], []) + ["-Tw", out]
                    for group, out in zip(groups, outs)]
            list(pool.map(run, cmds))
            level = outs
    return level, depth


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--old-bin")
    ap.add_argument("--lines", type=int, default=1_000_000)
    ap.add_argument("--tallies", type=int, default=64)
    ap.add_argument("--tally-lines", type=int, default=62_500)
    ap.add_argument("--fanin", type=int, default=8)
    ap.add_argument("--partitions", type=int, default=8)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--dir")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--report", default=" ".join(OPTIONS),
                    help="the options of the runs at the end (the counting ones: -M -b)")
    a = ap.parse_args()
    report_options = a.report.split()
    directory = a.dir or tempfile.mkdtemp(prefix="tallyweb-merge-bench-")
    os.makedirs(directory, exist_ok=True)
    binary = os.path.abspath(a.bin)
    bins = [("this build", binary)] + ([("--old-bin", os.path.abspath(a.old_bin))] if a.old_bin else [])

    # 1. One tally against its log.
    log = distinct_log(directory, a.lines)
    tally = os.path.join(directory, "distinct.tally")
    run([binary] + OPTIONS + ["-l", log, "-Tw", tally])
    report = ["-M", "-a", "-b"]
    rows = [("the log (-l), -M -a -b, this build", lambda: run([binary] + report + ["-l", log]))]
    for name, b in bins:
        rows.append(("its tally (-Tr), -M -a -b, %s" % name,
                     lambda b=b: run([b] + report + ["-Tr", tally])))
    for name, b in bins:
        rows.append(("its tally (-Tr), -M -c -b (the read alone), %s" % name,
                     lambda b=b: run([b] + OPTIONS + ["-Tr", tally])))
    figures = medians([work for _, work in rows], a.reps)
    keys = 2 * a.lines
    print("1. %d distinct lines (%d keys), median of %d" % (a.lines, keys, a.reps))
    print("| run | wall s | keys/s |")
    print("|---|---:|---:|")
    for (name, _), t in zip(rows, figures):
        print("| %s | %.3f | %.2f M |" % (name, t, keys / t / 1e6))
    print("tally file: %d bytes, %.1f bytes a key" % (os.path.getsize(tally), os.path.getsize(tally) / keys))

    # 2. Many tallies: one run against the trees.
    whole = distinct_log(directory, a.tallies * a.tally_lines)
    parts_dir = os.path.join(directory, "parts-%d-%d" % (a.tallies, a.tally_lines))
    os.makedirs(parts_dir, exist_ok=True)
    parts = cut(whole, a.tallies, parts_dir)
    tallies = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        cmds = []
        for p in parts:
            tallies.append(p + ".tally")
            cmds.append([binary] + OPTIONS + ["-l", p, "-Tw", p + ".tally"])
            cmds.append([binary] + OPTIONS + ["-l", p, "-Tw", p + ".tally", "-Tp", str(a.partitions)])
        list(pool.map(run, cmds))
    one_run = [binary] + report_options + sum([["-Tr", t] for t in tallies], [])
    depth = [0]

    def plain_tree():
        last, depth[0] = tree(binary, tallies, a.fanin, a.jobs, parts_dir, "tree")
        run([binary] + report_options + ["-Tr", last[0]])

    def topless_tree():
        # The report run does the top merge, of up to --fanin files.
        lasts, _ = tree(binary, tallies, a.fanin, a.jobs, parts_dir, "top", a.fanin)
        run([binary] + report_options + sum([["-Tr", l] for l in lasts], []))

    def partitioned_tree(left=1):
        lasts = [None] * a.partitions

        def one(k):
            lasts[k], _ = tree(binary, ["%s.%d" % (t, k) for t in tallies], a.fanin,
                               max(1, a.jobs // a.partitions), parts_dir, "p%d-%d" % (k, left),
                               left)

        with concurrent.futures.ThreadPoolExecutor(a.partitions) as pool:
            list(pool.map(one, range(a.partitions)))
        run([binary] + report_options + sum([["-Tr", l] for k in lasts for l in k], []))

    every_partition = [binary] + report_options + sum(
        [["-Tr", "%s.%d" % (t, k)] for k in range(a.partitions) for t in tallies], [])

    single, plain, topless, partitioned, partitioned_topless, flat = medians(
        [lambda: run(one_run), plain_tree, topless_tree, partitioned_tree,
         lambda: partitioned_tree(a.fanin), lambda: run(every_partition)], a.reps)
    total_keys = 2 * a.tallies * a.tally_lines
    print("\n2. %d tallies of %d distinct lines (%d keys each, %d in all), fan-in %d, %d runs at once, "
          "depth %d; the runs at the end: %s" % (a.tallies, a.tally_lines, 2 * a.tally_lines,
                                                 total_keys, a.fanin, a.jobs, depth[0], a.report))
    print("| merge | wall s | vs one -Tr run |")
    print("|---|---:|---:|")
    for name, t in [("one -Tr run over all", single), ("tree, then the report run", plain),
                    ("tree to %d files, merged by the report run" % a.fanin, topless),
                    ("tree of each of %d partitions, joined by the report run" % a.partitions,
                     partitioned),
                    ("tree of each partition to %d files, merged and joined by the report run"
                     % a.fanin, partitioned_topless),
                    ("one -Tr run over every part's %d partitions, no tree" % a.partitions, flat)]:
        print("| %s | %.2f | %.2fx |" % (name, t, single / t))
    print("a leaf tally: %d bytes; a leaf's partition: %d bytes" %
          (os.path.getsize(tallies[0]), os.path.getsize(tallies[0] + ".0")))


if __name__ == "__main__":
    main()
