"""tallyweb-dask on a LocalCluster of 3 worker processes (loopback only) prints, byte for
byte, the report of one tallyweb run over the logs concatenated: for every
log format, several option sets, logs cut into many ranges, and a gzip log
when tallyweb reads compressed logs.

Fails when Dask (python3-distributed) is missing or when tallyweb does not
write tally files; it never installs anything.
"""

import gzip
import os
import subprocess
import sys
import tempfile
import unittest

from dist_support import ClusterCase, load_driver, parse_arguments, split_lines

ARGS = None

# (sample log, format option) for every format.
FORMATS = [
    ("tests/data/general.log", "-M"),
    ("examples/sample-common.log", "-M"),
    ("examples/sample-ncsa.log", "-N"),
    ("examples/sample-plexus.log", "-P"),
    ("examples/sample-cern.log", "-C"),
    ("examples/sample-gn.log", "-G"),
    ("examples/sample-mac.log", "-A"),
    ("examples/sample-gopher.log", "-O"),
]

OPTION_SETS = [
    [],
    ["-a"],
    ["-a", "-b"],
    ["-a", "-b", "-ht"],
    ["-fd", "-rb", "-db", "-dl", "2", "-t", "3"],
    ["-a", "-sr", "/images", "-b"],
    ["-a", "-e", "-ss", "192.0"],
    ["-ds", "-hs", "-sh", "10-20"],
]

# The combined format, whose referrer, agent and status tables travel in the
# tally files too (-a turns their reports on).
COMBINED_SAMPLES = ["examples/showcase-combined.log", "tests/data/real/antlr-2003-combined.log"]
COMBINED_OPTION_SETS = [
    ["-Mc", "-a"],
    ["-Mc", "-rr", "-ua", "-sc", "-b"],
]


def masked(report):
    """The report without the lines that show the clock of the run."""
    keep = []
    for line in report.split(b"\n"):
        if b"Local date:" in line or b"Running time:" in line:
            continue
        keep.append(line)
    return b"\n".join(keep)


def env():
    e = dict(os.environ)
    e["TZ"] = "UTC"
    return e


def run(cmd, stdin=None):
    return subprocess.run(cmd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env(), timeout=600)


def write_in_four(tmp, sample, times=1):
    """The sample, `times` over, cut into four logs of whole lines in `tmp`,
    and the four joined: their paths."""
    with open(os.path.join(ARGS.source, sample), "rb") as f:
        pieces = split_lines(f.read() * times, 4)
    logs = []
    for i, piece in enumerate(pieces):
        logs.append(os.path.join(tmp, "%d.log" % i))
        with open(logs[-1], "wb") as f:
            f.write(piece)
    joined = os.path.join(tmp, "all.log")
    with open(joined, "wb") as f:
        f.write(b"".join(pieces))
    return logs, joined


class DriverReport(ClusterCase):

    def compare(self, logs, options, driver_options=()):
        concatenated = os.path.join(self.tmp.name, "all.log")
        with open(concatenated, "wb") as out:
            for log in logs:
                with open(log, "rb") as f:
                    data = f.read()
                out.write(gzip.decompress(data) if log.endswith(".gz") else data)
        single = run([ARGS.tallyweb] + options + ["-l", concatenated])
        driver = run([sys.executable, ARGS.driver, "--scheduler", self.cluster.scheduler_address,
                      "--tallyweb", ARGS.tallyweb,
                      "--range-size", "700"] + list(driver_options) + logs + ["--"] + options)
        self.assertEqual(driver.returncode, single.returncode, driver.stderr.decode())
        self.assertEqual(driver.stderr, single.stderr)
        a, b = masked(single.stdout).split(b"\n"), masked(driver.stdout).split(b"\n")
        for i, (x, y) in enumerate(zip(a, b)):
            self.assertEqual(x, y, "first difference at line %d" % (i + 1))
        self.assertEqual(len(a), len(b))

    def write_pieces(self, sample):
        """The sample cut into three logs of whole lines: their texts and paths."""
        with open(os.path.join(ARGS.source, sample), "rb") as f:
            pieces = split_lines(f.read(), 3)
        logs = []
        for i, piece in enumerate(pieces):
            path = os.path.join(self.tmp.name, "%s.%d.log" % (os.path.basename(sample), i))
            with open(path, "wb") as f:
                f.write(piece)
            logs.append(path)
        return pieces, logs

    def test_every_format_and_option_set(self):
        for sample, fmt in FORMATS:
            pieces, logs = self.write_pieces(sample)
            if ARGS.reads_gzip:
                gz = os.path.join(self.tmp.name, os.path.basename(sample) + ".gz")
                with open(gz, "wb") as f:
                    f.write(gzip.compress(pieces[0]))
                logs.insert(1, gz)
            for options in OPTION_SETS:
                with self.subTest(sample=sample, options=options):
                    self.compare(logs, [fmt] + options)

    def test_combined_format(self):
        for sample in COMBINED_SAMPLES:
            _, logs = self.write_pieces(sample)
            for options in COMBINED_OPTION_SETS:
                with self.subTest(sample=sample, options=options):
                    self.compare(logs, options)


    def test_key_partitions(self):
        """Each part's tallies in key partitions, each partition's tree merged
        apart, the partitions joined by the report run: the same report. With
        a shared directory each tree stops at --merge-fanin files, which the
        report run merges partition by partition (and cuts to the rows -t
        lists) before it joins them."""
        shared = os.path.join(self.tmp.name, "shared")
        os.makedirs(shared, exist_ok=True)
        to_shared = ["--shared-dir", shared]
        cases = [("tests/data/general.log", ["-M", "-a", "-b"], "3", []),
                 ("tests/data/general.log", ["-M", "-a", "-b"], "3", to_shared),
                 ("examples/showcase-combined.log", ["-Mc", "-a", "-t", "3"], "4", []),
                 ("examples/showcase-combined.log", ["-Mc", "-f", "-r", "-rr", "-ua", "-t", "2"],
                  "3", to_shared + ["--merge-fanin", "3"]),
                 ("tests/data/real/antlr-2003-combined.log", ["-Mc", "-a", "-b", "-e"], "2", [])]
        for sample, options, partitions, extra in cases:
            _, logs = self.write_pieces(sample)
            with self.subTest(sample=sample, options=options, extra=extra):
                self.compare(logs, options, ["--key-partitions", partitions, "--merge-fanin", "2"]
                             + extra)


class ErrorLogFile(unittest.TestCase):
    """With -e FILE the error log holds the run's header once and every
    malformed line in log order, as after one run."""

    def test_error_log_as_after_one_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            logs, joined = write_in_four(tmp, "tests/data/general.log", 3)
            single_log, driver_log = os.path.join(tmp, "single.err"), os.path.join(tmp, "driver.err")
            single = run([ARGS.tallyweb, "-M", "-a", "-e", single_log, "-l", joined])
            driver = run([sys.executable, ARGS.driver, "--workers", "2",
                          "--tallyweb", ARGS.tallyweb] + logs + ["--", "-M", "-a", "-e", driver_log])
            self.assertEqual(driver.returncode, 0, driver.stderr.decode())
            self.assertEqual(masked(driver.stdout), masked(single.stdout))

            def body(path):
                with open(path, "rb") as f:
                    return f.read().split(b"\n", 1)[1]  # after the header with the clock
            self.assertEqual(body(driver_log), body(single_log))
            with open(driver_log, "rb") as f:
                self.assertEqual(f.read().count(b"tallyweb run on "), 1)


class DatabaseFile(unittest.TestCase):
    """With -sq FILE the final run alone writes the database, the one a
    single run over the logs joined writes; the tasks never see -sq."""

    def test_tasks_leave_out_the_database(self):
        driver = load_driver(ARGS.driver)
        cases = [
            (["-M", "-a", "-sq", "site.db"], ["-M", "-a"]),
            (["-sqlite", "-x.db", "-b"], ["-b"]),
            (["-e", "bad.log", "-sq", "s.db", "-e"], ["-e", os.devnull, "-e"]),
            (["-M", "-sc", "-sd", "today"], ["-M", "-sc", "-sd", "today"]),
        ]
        # The tasks' reports are thrown away: they print the concise one.
        for options, want in cases:
            self.assertEqual(driver.worker_options(options), want + ["-c"], options)

    def test_database_as_after_one_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            logs, joined = write_in_four(tmp, "examples/showcase-combined.log")
            single_db, driver_db = os.path.join(tmp, "single.db"), os.path.join(tmp, "driver.db")
            single = run([ARGS.tallyweb, "-Mc", "-b", "-sq", single_db, "-l", joined])
            driver = run([sys.executable, ARGS.driver, "--workers", "2",
                          "--tallyweb", ARGS.tallyweb] + logs + ["--", "-Mc", "-b", "-sq", driver_db])
            self.assertEqual(driver.returncode, 0, driver.stderr.decode())
            self.assertEqual(masked(driver.stdout), masked(single.stdout))
            self.assertEqual(tables_of(driver_db), tables_of(single_db))
            self.assertEqual(sorted(os.listdir(tmp)), sorted(["all.log", "driver.db", "single.db"] +
                                                            [os.path.basename(l) for l in logs]))


def tables_of(path):
    """Every table's rows, the columns of the clock left out."""
    import sqlite3
    with sqlite3.connect(path) as db:
        names = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
        out = {}
        for name in names:
            cur = db.execute('SELECT * FROM "%s"' % name)
            columns = [d[0] for d in cur.description]
            out[name] = [{c: v for c, v in zip(columns, row) if c not in ("local_date", "running_seconds", "running_time")}
                         for row in cur.fetchall()]
        return out


def knows_tally_files(tallyweb, source):
    with tempfile.TemporaryDirectory() as tmp:
        part = os.path.join(tmp, "part")
        proc = run([tallyweb, "-M", "-Tw", part, "-l",
                    os.path.join(source, "tests/data/general.log")])
        return b"usage: tallyweb" not in proc.stdout and os.path.isfile(part)


def reads_gzip(tallyweb, source):
    with open(os.path.join(source, "tests/data/general.log"), "rb") as f:
        data = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        gz = os.path.join(tmp, "general.log.gz")
        plain = os.path.join(tmp, "general.log")
        with open(gz, "wb") as f:
            f.write(gzip.compress(data))
        with open(plain, "wb") as f:
            f.write(data)
        a = run([tallyweb, "-M", "-a", "-l", plain])
        b = run([tallyweb, "-M", "-a", "-l", gz])
        return masked(a.stdout) == masked(b.stdout) and a.returncode == b.returncode == 0


def main():
    global ARGS
    ARGS = parse_arguments()
    if ARGS is None:
        return 1
    if not knows_tally_files(ARGS.tallyweb, ARGS.source):
        print("FAILED: %s does not write tally files with -Tw" % ARGS.tallyweb)
        return 1
    ARGS.reads_gzip = reads_gzip(ARGS.tallyweb, ARGS.source)
    loader = unittest.TestLoader()
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(ErrorLogFile),
                                loader.loadTestsFromTestCase(DatabaseFile),
                                loader.loadTestsFromTestCase(DriverReport)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
