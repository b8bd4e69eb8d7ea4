"""The driver's cutting of a plain log into byte ranges, and a whole driver
run on a LocalCluster with a stand-in for tallyweb whose report is the bytes
it was fed: the ranges must reach the parts whole, in log order.

Exits 77 (skipped) after the cutting tests when Dask is missing; it never
installs anything.
"""

import argparse
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

from dist_support import load_driver

DRIVER = None



def reference_boundary(data, pos):
    if pos <= 0:
        return 0
    i = data.find(b"\n", pos)
    return len(data) if i < 0 else i + 1


def random_log(rng, with_final_newline):
    lines = []
    for _ in range(rng.randrange(1, 60)):
        kind = rng.random()
        if kind < 0.1:
            lines.append(b"")  # an empty line
        elif kind < 0.2:
            lines.append(b"L" * rng.randrange(200, 3000))  # longer than a range
        else:
            lines.append(bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 80))))
    data = b"\n".join(lines)
    return data + b"\n" if with_final_newline else data


class RangeCutting(unittest.TestCase):
    def check_ranges(self, data, ranges):
        # Contiguous from 0 to the end, none empty, each on line boundaries.
        self.assertEqual(ranges[0][0] if ranges else 0, 0)
        self.assertEqual(ranges[-1][1] if ranges else 0, len(data))
        for (a, b), (c, _) in zip(ranges, ranges[1:]):
            self.assertEqual(b, c)
        for a, b in ranges:
            self.assertLess(a, b)
            self.assertTrue(a == 0 or data[a - 1:a] == b"\n", (a, b))
            self.assertTrue(b == len(data) or data[b - 1:b] == b"\n", (a, b))
        self.assertEqual(b"".join(data[a:b] for a, b in ranges), data)

    def test_boundaries_match_the_definition_at_random_cut_points(self):
        rng = random.Random(7)
        for trial in range(200):
            data = random_log(rng, trial % 2 == 0)
            f = io.BytesIO(data)
            for _ in range(20):
                pos = rng.randrange(0, len(data) + 2)
                with self.subTest(trial=trial, pos=pos):
                    self.assertEqual(DRIVER.line_boundary(f, pos, len(data)),
                                     min(reference_boundary(data, pos), len(data)))

    def test_ranges_cover_the_file_once_at_line_boundaries(self):
        rng = random.Random(11)
        for trial in range(300):
            data = random_log(rng, trial % 3 != 0)
            range_size = rng.choice([1, 2, 7, 64, 100, 500, 4096, 10 ** 6])
            with self.subTest(trial=trial, range_size=range_size):
                self.check_ranges(data, DRIVER.cut_ranges(io.BytesIO(data), len(data), range_size))

    def test_edge_cases(self):
        cases = [
            (b"", 10, []),
            (b"no newline at all", 4, [(0, 17)]),
            # A cut on the first byte of a line gives the line to the range
            # before: the cut at 2 moves past the newline at 3.
            (b"a\nb\nc\n", 2, [(0, 4), (4, 6)]),
            # No final newline; cuts at 1 and 3 fall on newlines.
            (b"a\nb\nc", 2, [(0, 2), (2, 4), (4, 5)]),
            (b"ab\ncd\n", 3, [(0, 6)]),
            (b"ab\ncd\n", 2, [(0, 3), (3, 6)]),
            # One line longer than every range: one range, the rest empty.
            (b"x" * 50 + b"\ny\n", 5, [(0, 51), (51, 53)]),
            (b"\n\n\n\n", 1, [(0, 2), (2, 3), (3, 4)]),
        ]
        for data, size, expected in cases:
            with self.subTest(data=data, size=size):
                ranges = DRIVER.cut_ranges(io.BytesIO(data), len(data), size)
                self.assertEqual(ranges, expected)
                if data:
                    self.check_ranges(data, ranges)

    def test_a_chunked_scan_finds_a_newline_far_past_the_cut(self):
        data = b"a\n" + b"x" * (3 * (1 << 16) + 5) + b"\nlast"
        self.assertEqual(DRIVER.line_boundary(io.BytesIO(data), 3, len(data)), len(data) - 4)


FAKE_TALLYWEB = textwrap.dedent("""\
    #!%s
    # Stands in for tallyweb: -Tw writes what it read (the log named by -l,
    # or standard input with -i) into the part; -Tr with -Tw joins the
    # parts in the order given into one, and -Tr alone prints them.
    # $FAKE_RECORD: a file that gets a line per run (its -Tr count, whether
    # it wrote a part, its processors, when it started and ended);
    # $FAKE_SLEEP: seconds to wait first.
    import atexit, json, os, sys, time
    args = sys.argv[1:]
    started = time.time()
    def record():
        with open(os.environ["FAKE_RECORD"], "a") as f:
            f.write(json.dumps({"tr": args.count("-Tr"), "tw": "-Tw" in args,
                                "cpus": sorted(os.sched_getaffinity(0)),
                                "start": started, "end": time.time()}) + "\\n")
    if os.environ.get("FAKE_RECORD"):
        atexit.register(record)
    time.sleep(float(os.environ.get("FAKE_SLEEP", "0")))
    if "--fail" in args:
        sys.stderr.write("tallyweb: the log is on fire\\n")
        sys.exit(255)
    def value(flag):
        return [args[i + 1] for i, a in enumerate(args) if a == flag]
    def parts():
        out = b""
        for part in value("-Tr"):
            data = open(part, "rb").read()
            assert data.startswith(b"PART")
            out += data[4:]
        return out
    if value("-Tw") and value("-Tr"):  # a merge: the parts joined in order
        open(value("-Tw")[0], "wb").write(b"PART" + parts())
    elif value("-Tw"):
        data = sys.stdin.buffer.read() if "-i" in args else open(value("-l")[0], "rb").read()
        open(value("-Tw")[0], "wb").write(b"PART" + data)
    else:
        sys.stdout.buffer.write(parts())
    """)


class DriverRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fake = os.path.join(cls.tmp.name, "fake-tallyweb")
        with open(cls.fake, "w") as f:
            f.write(FAKE_TALLYWEB % sys.executable)
        os.chmod(cls.fake, 0o755)
        rng = random.Random(3)
        cls.logs = []
        for i, final in enumerate([True, False, True]):
            path = os.path.join(cls.tmp.name, "log%d" % i)
            with open(path, "wb") as f:
                f.write(random_log(rng, final) * 20 + (b"" if final else b"\n"))
            cls.logs.append(path)
        import gzip
        cls.gz = os.path.join(cls.tmp.name, "log.gz")
        with open(cls.gz, "wb") as f:
            f.write(gzip.compress(b"compressed\n"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_driver(self, extra, options=(), env=None, workers="3", range_size="1K"):
        cmd = [sys.executable, DRIVER.__file__, "--workers", workers, "--tallyweb", self.fake,
               "--range-size", range_size] + extra + ["--"] + list(options)
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
                              env=dict(os.environ, **(env or {})))

    def records(self, extra, env=None, workers="3"):
        """The driver's output and the stand-in's record of its runs."""
        record = os.path.join(self.tmp.name, "record")
        if os.path.exists(record):
            os.unlink(record)
        proc = self.run_driver(extra, env=dict(env or {}, FAKE_RECORD=record), workers=workers,
                               range_size="4K")
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        with open(record) as f:
            return proc.stdout, [json.loads(line) for line in f]

    def test_parts_come_back_whole_and_in_log_order(self):
        expected = b"".join(open(p, "rb").read() for p in self.logs)
        with open(self.gz, "rb") as f:
            expected += f.read()  # counted whole: the stand-in copies it as it is
        # Merged in trees of every shape, or every part sent to the report.
        for shared, fanin in [(False, 8), (True, 8), (False, 2), (True, 3), (False, 0),
                              (True, 0)]:
            with self.subTest(shared=shared, fanin=fanin):
                extra = list(self.logs) + [self.gz, "--merge-fanin", str(fanin)]
                if shared:
                    extra += ["--shared-dir", self.tmp.name]
                out, runs = self.records(extra)
                self.assertEqual(out, expected)
                parts = sum(1 for r in runs if r["tw"] and not r["tr"])
                merges = [r["tr"] for r in runs if r["tw"] and r["tr"]]
                report = [r["tr"] for r in runs if not r["tw"]]
                self.assertGreater(parts, 40)
                if fanin:
                    # The workers' files are on this machine: the report run
                    # does the top merge, of 2 to fanin files; every merge
                    # takes 2 to fanin; each file is read once.
                    self.assertEqual(len(report), 1)
                    self.assertTrue(2 <= report[0] <= fanin, report)
                    self.assertTrue(all(2 <= n <= fanin for n in merges), merges)
                    self.assertEqual(sum(merges) + report[0], parts + len(merges))
                else:
                    self.assertEqual((report, merges), ([parts], []))
        # The shared directory is left as it was.
        self.assertFalse([n for n in os.listdir(self.tmp.name) if n.startswith("tallyweb-dask-")])

    def test_each_run_gets_its_processors(self):
        usable = len(os.sched_getaffinity(0))
        cases = [  # driver options, environment, processors per run
            (["--threads-per-task", "2"], {}, min(2, usable)),
            ([], {"TALLYWEB_DASK_THREADS_PER_TASK": "3"}, min(3, usable)),
            (["--threads-per-task", "1"], {"TALLYWEB_DASK_THREADS_PER_TASK": "3"}, 1),
            ([], {}, max(1, usable // 3)),  # the usable processors over --workers 3
        ]
        for extra, env, expected in cases:
            with self.subTest(extra=extra, env=env):
                _, runs = self.records(self.logs[:1] + extra, env)
                counted = [r["cpus"] for r in runs if r["tw"]]
                self.assertTrue(counted)
                self.assertTrue(all(len(c) == expected for c in counted), counted)
        # Runs at once on two workers of 2 never share a processor when
        # there are 4 (the processors' lock files in a directory of this
        # test's own, away from other drivers'). Which runs overlap is the
        # machine's timing (a loaded one may even run a task twice), so the
        # pairs that did are checked.
        if usable >= 4:
            locks = os.path.join(self.tmp.name, "locks")
            os.makedirs(locks, exist_ok=True)
            _, runs = self.records(self.logs[:1] + ["--threads-per-task", "2"],
                                   {"FAKE_SLEEP": "0.2", "TMPDIR": locks}, workers="2")
            counted = [r for r in runs if r["tw"]]
            at_once = [(a, b) for i, a in enumerate(counted) for b in counted[i + 1:]
                       if a["start"] < b["end"] and b["start"] < a["end"]]
            self.assertTrue(at_once)
            for a, b in at_once:
                self.assertFalse(set(a["cpus"]) & set(b["cpus"]), (a, b))

    def test_the_local_cluster_listens_on_the_loopback_address_only(self):
        import psutil
        cmd = [sys.executable, DRIVER.__file__, "--workers", "2", "--tallyweb", self.fake,
               self.logs[0]]
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, FAKE_SLEEP="1"))
        listening, counting = set(), False
        try:
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline and not counting:
                try:
                    tree = [psutil.Process(proc.pid)]
                    tree += tree[0].children(recursive=True)
                except psutil.Error:
                    continue
                for p in tree:
                    try:
                        # A counting run: the cluster is up.
                        counting = counting or p.cmdline()[1:2] == [self.fake]
                        for c in p.connections(kind="inet"):
                            if c.status == psutil.CONN_LISTEN:
                                listening.add((c.laddr.ip, c.laddr.port))
                    except psutil.Error:
                        pass  # gone meanwhile
                time.sleep(0.05)
        finally:
            proc.wait(timeout=120)
        self.assertTrue(counting)
        self.assertGreater(len(listening), 2)
        self.assertEqual({ip for ip, _ in listening} - {"127.0.0.1", "::1"}, set(), listening)

    def test_a_failed_task_prints_its_stderr_and_exits_255(self):
        proc = self.run_driver([self.logs[0]], ["--fail"])
        self.assertEqual(proc.returncode, 255)
        err = proc.stderr.decode()
        self.assertIn("tallyweb: the log is on fire\n", err)
        self.assertIn("tallyweb-dask: counting %s" % self.logs[0], err)
        self.assertEqual(proc.stdout, b"")

    def test_options_the_driver_sets_are_refused(self):
        for option in ("-l", "-i", "-Tw", "-Trx"):
            with self.subTest(option=option):
                proc = self.run_driver([self.logs[0]], [option, "x"])
                self.assertEqual(proc.returncode, 255)
                self.assertIn("the driver sets %s itself" % option, proc.stderr.decode())


def main():
    global DRIVER
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    args, rest = parser.parse_known_args()
    DRIVER = load_driver(os.path.abspath(args.driver))
    try:
        import distributed  # noqa: F401
        have_dask = True
    except ImportError:
        have_dask = False
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    suite.addTests(loader.loadTestsFromTestCase(RangeCutting))
    if have_dask:
        suite.addTests(loader.loadTestsFromTestCase(DriverRun))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if not have_dask:
        print("SKIPPED: the range cutting passed; the driver run needs python3-distributed")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
