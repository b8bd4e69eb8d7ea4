#!/usr/bin/env python3
"""Runs the manual's examples of the JSON document and the SQLite database
(the .EX blocks of its JSON DOCUMENT and SQLITE DATABASE sections) as they
are written, on the showcase sample in place of access_log, and checks what
each prints against the JSON document of the same log: the jq example the
requests of each status code, the pandas example the three busiest days, the
sqlite3 examples the office-hour requests of each day and the error status
codes.

A command whose tool is missing (jq, sqlite3, python3's pandas) is skipped;
when every one is, the test is skipped (status 77). An example the manual
has and no check here knows fails the test, as does a check whose example
the manual lost.

  check_manual_data_examples.py --tallyweb BUILD/tallyweb
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL = os.path.join(SOURCE_DIR, "docs", "tallyweb.1.in")
SHOWCASE = os.path.join(SOURCE_DIR, "examples", "showcase-combined.log")


def unescape(line):
    for roff, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\"), ("\\&", "")):
        line = line.replace(roff, text)
    return line


def examples():
    """{section: [commands]} of the .EX blocks of the two sections."""
    with open(MANUAL, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for section in ("JSON DOCUMENT", "SQLITE DATABASE"):
        body = text.split(f"\n.SH {section}\n", 1)[1].split("\n.SH ", 1)[0]
        commands = []
        for block in re.findall(r"^\.EX\n(.*?)^\.EE$", body, re.S | re.M):
            pending = ""
            for line in block.splitlines():
                pending = f"{pending}\n{unescape(line)}" if pending else unescape(line)
                # A command goes on while a quote is open or a line ends in | or \\.
                if pending.count("'") % 2 == 0 and not pending.rstrip().endswith(("|", "\\")):
                    if pending.strip():
                        commands.append(pending)
                    pending = ""
            if pending:
                commands.append(pending)
        found[section] = commands
    return found


def document(tallyweb):
    out = subprocess.run([tallyweb, "-Mc", "-js", "-l", SHOWCASE], stdout=subprocess.PIPE, check=True).stdout
    return json.loads(out)


def series(doc, series_id):
    return next(s for s in doc["series"] if s["id"] == series_id)["points"]


def listing(doc, listing_id):
    return next(l for l in doc["listings"] if l["id"] == listing_id)


def expect_status_lines(doc, out):
    want = [f"{r['key']} {r['requests']}" for r in listing(doc, "status")["rows"]]
    return out.splitlines() == want, want


def expect_busiest_days(doc, out):
    points = sorted(series(doc, "daily"), key=lambda p: -p["requests"])[:3]
    got = [line.split() for line in out.splitlines()]
    want = [[p["date"], str(p["requests"])] for p in points]
    return got[-3:] == want, want


def expect_office_hours(doc, out):
    days = {}
    for p in series(doc, "hourly"):
        if 9 <= p["hour"] <= 17:
            days[p["date"]] = days.get(p["date"], 0) + p["requests"]
    want = [f"{d}|{n}" for d, n in sorted(days.items())]
    return out.splitlines() == want, want


def expect_error_statuses(doc, out):
    rows = sorted((r for r in listing(doc, "status")["rows"] if int(r["key"]) >= 400), key=lambda r: -r["requests"])
    want = [f"{r['key']}|{r['name']}|{r['requests']}" for r in rows]
    return out.splitlines() == want and want, want


# (section, pattern of the command, the tool it needs, the check of its output)
CHECKS = [
    ("JSON DOCUMENT", r"\| jq -r ", "jq", expect_status_lines),
    ("JSON DOCUMENT", r"\| python3 -c .*pandas", "pandas", expect_busiest_days),
    ("SQLITE DATABASE", r"^tallyweb .*-sq site\.db", None, None),
    ("SQLITE DATABASE", r"^sqlite3 site\.db .*FROM hourly", "sqlite3", expect_office_hours),
    ("SQLITE DATABASE", r"^sqlite3 site\.db .*FROM status", "sqlite3", expect_error_statuses),
]


def have(tool, env):
    if tool is None:
        return True
    if tool == "pandas":
        return subprocess.run(["python3", "-c", "import pandas"], env=env, stderr=subprocess.DEVNULL,
                              check=False).returncode == 0
    return shutil.which(tool, path=env["PATH"]) is not None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tallyweb", required=True)
    opts = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tallyweb-examples-")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.abspath(opts.tallyweb), os.path.join(bin_dir, "tallyweb"))
    shutil.copy(SHOWCASE, os.path.join(work, "access_log"))
    # The system's python3 (where Debian's pandas is), before any other.
    env = dict(os.environ, PATH=os.pathsep.join([bin_dir, "/usr/bin", os.environ.get("PATH", "")]),
               TZ="UTC", LC_ALL="C")
    doc = document(opts.tallyweb)
    failed, ran = 0, 0
    found = examples()
    used = set()
    for section, pattern, tool, check in CHECKS:
        commands = [c for c in found[section] if re.search(pattern, c, re.S)]
        if len(commands) != 1:
            print(f"FAILED: the manual's {section} has {len(commands)} examples like {pattern!r}, not 1")
            failed += 1
            continue
        command = commands[0]
        used.add((section, command))
        if not have(tool, env):
            print(f"skipped (no {tool}): {command}")
            continue
        result = subprocess.run(["bash", "-c", command], cwd=work, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120, check=False)
        out = result.stdout.decode(errors="replace")
        if result.returncode != 0 or result.stderr:
            print(f"FAILED: {command}\n    status {result.returncode}: {result.stderr.decode(errors='replace')[:400]}")
            failed += 1
            continue
        if check:
            ran += 1
            passed, want = check(doc, out)
            if not passed:
                print(f"FAILED: {command}\n    printed {out[:400]!r}\n    expected {want!r}")
                failed += 1
                continue
        print(f"ok: {command}")
    for section, commands in found.items():
        for command in commands:
            if (section, command) not in used:
                print(f"FAILED: an example of the manual's {section} that no check knows: {command}")
                failed += 1
    if failed:
        return 1
    return 0 if ran else SKIP


if __name__ == "__main__":
    sys.exit(main())
