#!/usr/bin/env python3
"""Checks the dashboards that tallyweb -hd writes, in headless Chromium.

For each case the program runs three times with the same options: the text
report, -js and -hd. The JSON document must hold the numbers of the text
report (tests/report/check_json_against_text.py), and the page, loaded by
check_dashboard.py, the numbers of the JSON document in its cards and tables,
with no console error and no element, attribute or script that the log
wrote. So the page shows the numbers of the text report.

The cases: the showcase sample in the combined format with every report
(-Mc -a: its referrer, user agent and status code listings too), the
common sample with and without a top limit, a real combined log, a JSON
log with virtual hosts and times taken, and hostile logs
(markup, event handlers, javascript: links, escape sequences, bad UTF-8).

Exit status: 0 passed, 1 failed, 77 skipped (no Chromium). It never
installs anything.

  check_program_dashboard.py --tallyweb BIN --source DIR [--screenshots DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "report"))
import check_json_against_text  # noqa: E402


def cases(source):
    ex = os.path.join(source, "examples")
    data = os.path.join(source, "tests", "data")
    return [
        ("showcase", ["-Mc", "-a", "-b", "-e", "-l", os.path.join(ex, "showcase-combined.log")]),
        ("common", ["-M", "-a", "-b", "-e", "-df", os.path.join(ex, "domain_codes.txt"), "-l",
                    os.path.join(ex, "sample-common.log")]),
        ("common-top", ["-M", "-a", "-t", "3", "-l", os.path.join(ex, "sample-common.log")]),
        # A real log: days of visitors (whatever the status) beside the days of requests.
        ("real-combined", ["-Mc", "-a", "-b", "-t", "20", "-l",
                           os.path.join(data, "real", "semicomplete-2015-combined.log")]),
        # A JSON log with virtual hosts and times taken.
        ("caddy", ["-Mf", "caddy_json", "-a", "-b", "-l", os.path.join(data, "formats", "caddy.jsonl")]),
        ("hostile", ["-M", "-a", "-b", "-e", "-l", os.path.join(data, "hostile_dashboard.log")]),
        ("hostile-page", ["-M", "-a", "-b", "-e", "-l", os.path.join(data, "html_page.log")]),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tallyweb", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--screenshots", help="directory to keep the screenshots in")
    opts = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tallyweb-pages-")
    failed = 0
    try:
        samples = os.path.join(work, "samples")
        os.mkdir(samples)
        for name, args in cases(opts.source):
            json_path = os.path.join(samples, name + ".json")
            try:
                problems = check_json_against_text.check_options(opts.tallyweb, args, json_path)
                page = check_json_against_text.run(opts.tallyweb, args + ["-hd"])
                with open(os.path.join(samples, name + ".html"), "wb") as f:
                    f.write(page)
            except (RuntimeError, ValueError, KeyError, IndexError, subprocess.TimeoutExpired) as e:
                problems = [f"{type(e).__name__}: {e}"]
            print(f"{'ok' if not problems else 'FAILED'}: {name}: JSON numbers equal the text report")
            for p in problems[:10]:
                print(f"    {p}")
            failed += bool(problems)
        command = [sys.executable, os.path.join(HERE, "check_dashboard.py"), "--samples", samples]
        if opts.screenshots:
            command += ["--screenshots", opts.screenshots]
        browser = subprocess.run(command, check=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed or browser.returncode == 1:
        return 1
    return browser.returncode


if __name__ == "__main__":
    sys.exit(main())
