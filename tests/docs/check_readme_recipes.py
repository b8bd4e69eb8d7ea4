#!/usr/bin/env python3
"""Runs the commands of README.md as they are written, against generated logs.

The commands are read from README.md itself: the first command (its tallyweb
runs; the apt-get and cmake steps are only checked to build the program they
run), every command of the Recipes section and the Usage examples. Each is
run with bash in a folder of its own under a temporary directory, with the
absolute paths under /var/ and /srv/ moved into that folder, /usr/bin/tallyweb
and tallyweb taken from the build and the five time fields of a crontab line
dropped; then what the README says of it is checked (the lines counted, the
files written, the report a tally gives against the one of the logs joined,
the message of a damaged log). A command of the README that no check here
knows fails the test, as does a check whose command the README lost.

  check_readme_recipes.py --tallyweb BUILD/tallyweb [--only dask|others]

--only dask runs the Dask driver's recipe alone (status 77, skipped, when
/usr/bin/python3 has no distributed module); --only others runs the rest.
Exit status: 0 passed, 1 failed, 77 skipped. Python standard library only.
"""

import argparse
import datetime
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(SOURCE_DIR, "README.md")
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
CRON_FIELDS = re.compile(r"^(?:[0-9*/,-]+\s+){5}")
COMMENT = re.compile(r"\s+#\s.*$")


# --- the commands of the README ---------------------------------------------

def sections():
    """Heading -> the text under it, for the '## ' headings (the text before the first is '')."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    parts = re.split(r"^## (.+)\n", text, flags=re.M)
    result = {"": parts[0]}
    for i in range(1, len(parts), 2):
        result[parts[i]] = parts[i + 1]
    return result


def code_lines(text):
    """The lines of the indented code blocks of a text, without the indent and comments."""
    lines, blank_before = [], True
    in_block = False
    for line in text.splitlines():
        if line.startswith("    ") and (in_block or blank_before):
            in_block = True
            command = COMMENT.sub("", line[4:]).rstrip()
            if command:
                lines.append(command)
        elif line.strip():
            in_block = False
        blank_before = not line.strip()
    return lines


def readme_commands():
    """(first command, recipe commands, usage example commands)."""
    parts = sections()
    intro = code_lines(parts[""])
    first = [c for c in intro if c.startswith("apt-get ") and "ctest" not in c]
    if len(first) != 1:
        raise SystemExit("README.md: no first command (apt-get ... without ctest) at its top")
    recipes = code_lines(parts["Recipes"])
    usage = parts["Usage"]
    examples = code_lines(usage.split("\nExamples:\n", 1)[1].split("\nExit status", 1)[0])
    return first[0], recipes, examples


# --- running them -----------------------------------------------------------

class World:
    """A folder standing for the machine's root, where commands run as written."""

    def __init__(self, base, name, tallyweb):
        self.root = os.path.join(base, name)
        self.bin = os.path.join(self.root, "usr", "bin")
        os.makedirs(self.bin)
        os.symlink(os.path.abspath(tallyweb), os.path.join(self.bin, "tallyweb"))
        os.symlink(os.path.join(SOURCE_DIR, "tools", "tallyweb-dask"), os.path.join(self.bin, "tallyweb-dask"))
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                        TZ="UTC", LC_ALL="C")

    def path(self, name):
        """The place in this world of an absolute path of the README."""
        path = self.root + name if name.startswith("/") else os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def rewrite(self, command):
        command = CRON_FIELDS.sub("", command)
        command = re.sub(r"(?<![\w./~-])/usr/bin/tallyweb\b", "tallyweb", command)
        return re.sub(r"(?<![\w./~-])/(var|srv)/", lambda m: self.root + "/" + m.group(1) + "/", command)

    def run(self, command, cwd=None, stdin=None, timeout=300):
        shown = self.rewrite(command)
        cwd = self.path(cwd) if cwd else self.root
        os.makedirs(cwd, exist_ok=True)
        result = subprocess.run(["bash", "-c", shown], cwd=cwd, env=self.env, stdin=stdin or subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, check=False)
        result.out = result.stdout.decode(errors="replace")
        result.err = result.stderr.decode(errors="replace")
        result.shown = command
        return result

    def tallyweb(self, *args, cwd=None):
        result = subprocess.run(["tallyweb"] + list(args), cwd=self.path(cwd) if cwd else self.root,
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, check=False)
        if result.returncode != 0:
            raise Failure(f"tallyweb {' '.join(args)}: status {result.returncode}: {result.stderr.decode()}")
        return result.stdout.decode(errors="replace")


class Failure(Exception):
    pass


def ok(result, quiet=True):
    """Fails unless a command ended with status 0 (and, when quiet, printed nothing on standard error)."""
    if result.returncode != 0 or (quiet and result.err):
        raise Failure(f"{result.shown}\n  status {result.returncode}, stderr {result.err[:400]!r}")
    return result


def expect(condition, what):
    if not condition:
        raise Failure(what)


def masked(report):
    """A report without the lines that name the clock."""
    return "\n".join(line for line in report.splitlines() if "Local date" not in line and "Running time" not in line)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def counts(report):
    """The general statistics' numbers: name -> int."""
    found = {}
    for key, label in (("html", "Number of HTML requests"), ("script", "Number of script requests"),
                       ("other", "Number of non-HTML requests"),
                       ("malformed", "Number of malformed requests (all dates)"),
                       ("total", "Total number of all requests/errors"), ("hosts", "Total unique hosts")):
        m = re.search(re.escape(label) + r":(?:</b>)?\s*(?:<i>)?([0-9]+)", report)
        if m:
            found[key] = int(m.group(1))
    return found


def accepted(report):
    """The entries a report counted (selected, well formed)."""
    c = counts(report)
    expect({"html", "script", "other"} <= c.keys(), "no general statistics in the report:\n" + report[:300])
    return c["html"] + c["script"] + c["other"]


def listing(report, head):
    """The rows ('N : ... : key') of the listing under a section head of a text report."""
    expect(head in report, f"no {head!r} in the report")
    part = report.split(head, 1)[1].split("\n\n", 3)
    body = part[2] if len(part) > 2 else ""
    rows = []
    for line in body.split("\n-----", 1)[0].splitlines():
        if re.match(r"^\s*[0-9]+ : ", line):
            rows.append(line)
    return rows


# --- generated logs ---------------------------------------------------------

HOSTS = ["www1.example.com", "a.example.com", "192.0.2.5", "192.0.2.77", "lab.cs.example.edu",
         "ws.example.ac.uk", "198.51.100.9", "home.example.net", "pc.example.de", "203.0.113.45"]
PATHS = ["/index.html", "/images/logo.gif", "/images/a.jpg", "/css/site.css", "/docs/intro.html",
         "/docs/faq.html", "/pic.png", "/about.html", "/cgi-bin/search", "/blog/"]
AGENTS = ["Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0",
          "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "curl/8.5.0"]


class Entry:
    def __init__(self, n, when):
        self.host = HOSTS[(n * 7) % len(HOSTS)]
        self.path = PATHS[(n * 3 + n // 10) % len(PATHS)]
        self.when = when
        self.size = 100 + (n * 37) % 5000
        self.referrer = "-" if n % 4 == 0 else "https://www.example.org" + PATHS[n % len(PATHS)]
        self.agent = AGENTS[n % len(AGENTS)]
        self.status = [200, 200, 200, 304, 404][n % 5]

    def stamp(self):
        w = self.when
        return f"{w.day:02d}/{MONTHS[w.month - 1]}/{w.year}:{w.hour:02d}:{w.minute:02d}:{w.second:02d} +0000"

    def common(self):
        return f'{self.host} - - [{self.stamp()}] "GET {self.path} HTTP/1.1" 200 {self.size}\n'

    def combined(self):
        size = self.size if self.status != 304 else 0
        return (f'{self.host} - - [{self.stamp()}] "GET {self.path} HTTP/1.1" {self.status} {size} '
                f'"{self.referrer}" "{self.agent}"\n')

    def ncsa(self):
        w = self.when
        return f"{self.host} [{w.strftime('%a %b %d %H:%M:%S %Y')}] GET {self.path} HTTP/1.0\n"


def entries(start, count, step_seconds, first=0):
    return [Entry(first + i, start + datetime.timedelta(seconds=i * step_seconds)) for i in range(count)]


def write(path, text, compress=False):
    data = text.encode()
    if compress:
        data = gzip.compress(data, mtime=0)
    with open(path, "wb") as f:
        f.write(data)


def combined_log(es):
    return "".join(e.combined() for e in es)


def common_log(es):
    return "".join(e.common() for e in es)


def matches(patterns, text):
    """The README's pattern lists: *x ends with x, x* begins with x, *x* contains x, else the whole text."""
    for p in patterns.split(","):
        if p.startswith("*") and p.endswith("*") and len(p) > 1:
            hit = p[1:-1] in text
        elif p.startswith("*"):
            hit = text.endswith(p[1:])
        elif p.endswith("*"):
            hit = text.startswith(p[:-1])
        else:
            hit = text == p
        if hit:
            return True
    return False


# --- the checks, one a recipe -----------------------------------------------

def check_nightly(w, commands):
    """The nightly page of yesterday's compressed log; a damaged archive keeps the old page."""
    (cron,) = commands
    es = entries(datetime.datetime(2026, 11, 2), 900, 90)
    log = w.path("/var/log/apache2/access.log.1.gz")
    write(log, combined_log(es), compress=True)
    os.makedirs(w.path("/srv/www/stats/x"), exist_ok=True)
    ok(w.run(cron))
    page = read(w.path("/srv/www/stats/index.html"))
    expect(page.rstrip().endswith("</html>") or page.rstrip().endswith("</body>"), "index.html is not a whole page")
    expect(counts(page).get("total") == len(es), f"index.html counts {counts(page)} of {len(es)} lines")
    with open(log, "rb") as f:
        data = f.read()
    with open(log, "wb") as f:
        f.write(data[:len(data) // 2])
    result = w.run(cron)
    expect(result.returncode == 255, f"a cut .gz: status {result.returncode}")
    expect(result.err == "tallyweb: Couldn't read the log file: the gzip data is cut short.\n",
           f"a cut .gz: stderr {result.err!r}")
    expect(read(w.path("/srv/www/stats/index.html")) == page, "a cut .gz replaced the old page")


def check_rotated(w, commands):
    """All the rotated logs, oldest first, by ls and by hand: every line of every log, in order."""
    by_ls, by_hand = commands
    logs = w.path("/var/log/nginx/access.log")
    es = entries(datetime.datetime(2026, 11, 1), 10000, 60)
    parts = [es[0:2500], es[2500:5000], es[5000:7500], es[7500:]]
    write(logs + ".3.gz", combined_log(parts[0]), compress=True)
    write(logs + ".2.gz", combined_log(parts[1]), compress=True)
    write(logs + ".1", combined_log(parts[2]))
    write(logs, combined_log(parts[3]))
    joined = w.path("/joined.log")
    write(joined, combined_log(es))
    ok(w.run(by_ls, cwd="/work"))
    page = read(w.path("/work/all.html"))
    expect(counts(page).get("total") == 10000, f"all.html counts {counts(page).get('total')} of 10000 lines")
    expect(masked(page) == masked(w.tallyweb("-Mc", "-a", "-ht", "-l", joined)),
           "all.html is not the page of the logs joined oldest first")
    # By hand, in the logs' folder: the three newest.
    os.remove(logs + ".3.gz")
    write(joined, combined_log(es[2500:]))
    result = ok(w.run(by_hand, cwd="/var/log/nginx"))
    expect(counts(result.out).get("total") == 7500, f"by hand: {counts(result.out).get('total')} of 7500 lines")
    expect(masked(result.out) == masked(w.tallyweb("-Mc", "-a", "-l", joined)),
           "by hand: not the report of the logs joined oldest first")


def check_last_week(w, commands):
    """Last week, Monday to Sunday, by day and hour with the 20 busiest hosts."""
    (command,) = commands
    today = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    start = datetime.datetime(today.year, today.month, today.day) - datetime.timedelta(days=21)
    es = entries(start, 21 * 48, 1800)
    write(w.path("/var/log/httpd/access_log"), common_log(es))
    monday = (start + datetime.timedelta(days=21 - today.weekday() - 7)).date()
    sunday = monday + datetime.timedelta(days=6)
    days = {monday + datetime.timedelta(days=i) for i in range(7)} if sunday.month == monday.month else {monday}
    want = sum(1 for e in es if e.when.date() in days)
    result = ok(w.run(command))
    expect(accepted(result.out) == want, f"last week: {accepted(result.out)} entries, expected {want}")
    expect("HTTP Server Daily Statistics" in result.out and "HTTP Server Hourly Summary" in result.out,
           "last week: no daily or hourly report")
    rows = listing(result.out, "HTTP Server Full Statistics")
    expect(0 < len(rows) <= 20, f"last week: {len(rows)} hosts listed, at most 20 asked")


def check_filters(w, commands):
    """The common filters: each counts exactly the entries its selection keeps."""
    today = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    es = entries(datetime.datetime(2026, 12, 1), 31 * 24, 3600, first=0)
    es += entries(datetime.datetime(today.year, today.month, today.day), 48, 1799, first=5000)
    es += entries(datetime.datetime(today.year, today.month, today.day) - datetime.timedelta(days=1), 24, 3600,
                  first=7000)
    write(w.path("/work/access_log"), common_log(es))
    # (the options that pick the recipe, the entries it keeps)
    expected = [
        ("-ss", lambda e: not matches("*.example.com,192.0.2.*", e.host)),
        ("-sp", lambda e: not matches("/images/*,*.gif,*.png,*.css", e.path)),
        ("-sr", lambda e: matches("/docs/*", e.path)),
        ("-sa", lambda e: matches("*.edu,*.ac.uk", e.host)),
        ("-sw", lambda e: e.when.year == 2026 and e.when.month == 12 and e.when.weekday() < 5
         and 9 <= e.when.hour <= 17),
        ("today", lambda e: e.when.date() == today.date()),
    ]
    for command in commands:
        keep = [k for opt, k in expected if re.search(r"(?<!\S)" + re.escape(opt) + r"(?!\S)", command)]
        expect(len(keep) == 1, f"no expectation for the filter recipe {command}")
        want = sum(1 for e in es if keep[0](e))
        result = ok(w.run(command, cwd="/work"))
        expect(accepted(result.out) == want, f"{command}\n  {accepted(result.out)} entries, expected {want}")
        expect(want > 0, f"{command}: the generated log has no entry it keeps")
        if "-sr" in command:
            rows = listing(result.out, "HTTP Server Request Statistics")
            expect(rows and all(r.endswith(tuple(p for p in PATHS if p.startswith("/docs/"))) for r in rows),
                   f"{command}: requests other than /docs/: {rows}")
        if "-sa" in command:
            rows = listing(result.out, "HTTP Server Full Statistics")
            expect(rows and all(r.endswith((".edu", ".ac.uk")) for r in rows), f"{command}: other hosts: {rows}")
        if "-t 30" in command:
            expect(len(listing(result.out, "HTTP Server Request Statistics")) <= 30, f"{command}: over 30 rows")


def check_combined(w, commands):
    """The combined format: referrers, user agents and every status code."""
    (command,) = commands
    es = entries(datetime.datetime(2026, 11, 1), 3000, 300)
    write(w.path("/work/access_log"), combined_log(es))
    result = ok(w.run(command, cwd="/work"))
    for head in ("HTTP Server Referrer Statistics", "HTTP Server User Agent Statistics"):
        rows = listing(result.out, head)
        expect(0 < len(rows) <= 30, f"{command}: {len(rows)} rows under {head}")
    statuses = listing(result.out, "HTTP Server Status Code Statistics")
    expect(sum(int(r.split(":")[0]) for r in statuses) == len(es),
           f"{command}: the status codes count {statuses}, not {len(es)} lines")


def check_rejects(w, commands):
    """The malformed lines, run after run, in one file."""
    (command,) = commands
    good = common_log(entries(datetime.datetime(2026, 11, 1), 200, 60))
    bad = ["not a log line at all\n", 'h.example.com - - [01/Nov/2026:00:00:00 +0000] "GET /gone HTTP/1.1" 404 1\n']
    write(w.path("/work/access_log"), good + bad[0] + good + bad[1])
    os.makedirs(w.path("/var/log/x"), exist_ok=True)
    for run in (1, 2):
        result = ok(w.run(command, cwd="/work"))
        expect(result.out == "" and counts(read(w.path("/work/report.txt"))).get("malformed") == 2,
               f"{command}: the report does not count the 2 malformed lines")
        rejects = read(w.path("/var/log/tallyweb-rejects.log"))
        for line in bad:
            expect(rejects.count(line) == run, f"{command}: run {run} left {rejects.count(line)} of {line!r}")


def check_ncsa_bytes(w, commands):
    """A native NCSA log: the bytes from the served files under -dr."""
    (command,) = commands
    es = entries(datetime.datetime(2026, 11, 1), 500, 600)
    write(w.path("/var/log/httpd/access_log"), "".join(e.ncsa() for e in es))
    sizes = {}
    for i, path in enumerate(p for p in PATHS if not p.endswith("/")):
        sizes[path] = 1000 * (i + 1)
        write(w.path("/srv/www" + path), "x" * sizes[path])
    sizes["/blog/"] = 0  # a directory: no file size
    os.makedirs(w.path("/srv/www/blog/x"), exist_ok=True)
    result = ok(w.run(command))
    m = re.search(r"Total number of bytes requested: ([0-9]+)", result.out)
    want = sum(sizes[e.path] for e in es)
    expect(m and int(m.group(1)) == want, f"{command}: bytes {m and m.group(1)}, expected {want}")


def check_month(w, commands):
    """A month of tallies, a day at a time: the report of the days' logs joined."""
    first, later, again = commands
    days = [entries(datetime.datetime(2026, 11, d), 1000, 80, first=d * 1000) for d in (1, 2, 3)]
    joined = []
    for d, es in enumerate(days):
        # The rotation: yesterday's log becomes access_log.1 (a file of its own).
        if d:
            os.replace(w.path("/work/access_log.1"), w.path(f"/work/access_log.{d + 1}"))
        write(w.path("/work/access_log.1"), common_log(es))
        joined.append(w.path(f"/work/day{d}.log"))
        write(joined[-1], common_log(es))
        result = ok(w.run(first if d == 0 else later, cwd="/work"))
        if d:
            want = w.tallyweb("-M", "-a", *sum((["-l", j] for j in joined), []))
            expect(masked(result.out) == masked(want), f"day {d + 1}: not the report of the days so far")
    result = ok(w.run(again, cwd="/work"))
    expect(masked(result.out) == masked(want), "the month again: not the report of the month's logs")


def check_hourly(w, commands):
    """The hourly job: every line counted once, the rotation's tail included."""
    setup, cron = commands
    es = entries(datetime.datetime(2026, 11, 9), 6000, 40)
    live = w.path("/var/log/apache2/access.log")
    os.makedirs(w.path("/srv/www/stats/x"), exist_ok=True)
    write(live + ".1", combined_log(es[:1500]))   # yesterday's
    write(live, combined_log(es[1500:2500]))
    report = w.path("/srv/www/stats/site.txt")
    result = w.run(cron)
    expect(result.returncode != 0 and not os.path.exists(report),
           f"the hourly line before the tally: status {result.returncode}, {result.err!r}")
    ok(w.run(setup))

    def hour(upto):
        ok(w.run(cron))
        text = read(report)
        expect(counts(text).get("total") == upto, f"after {upto} lines the hourly report counts {counts(text)}")
        return text

    with open(live, "a") as f:
        f.write(combined_log(es[2500:3000]))
    hour(3000)
    with open(live, "a") as f:
        f.write(combined_log(es[3000:3400]))   # written before the rotation, after the last hour
    os.replace(live + ".1", live + ".2")
    os.replace(live, live + ".1")
    write(live, combined_log(es[3400:4000]))
    hour(4000)
    text = hour(4000)                        # nothing new: nothing counted twice
    with open(live, "a") as f:
        f.write(combined_log(es[4000:]))
    text = hour(len(es))
    joined = w.path("/joined.log")
    write(joined, combined_log(es))
    expect(masked(text) == masked(w.tallyweb("-Mc", "-a", "-l", joined)),
           "the hourly report is not the report of every line")


def check_servers(w, commands):
    """Several web servers: the tallies reported together are the logs joined."""
    count, report = commands
    joined, logs = w.path("/joined.log"), []
    for n in (1, 2, 3):
        server = World(w.root, f"server{n}", os.path.join(w.bin, "tallyweb"))
        es = entries(datetime.datetime(2026, 11, n), 700, 100, first=n * 1000)
        write(server.path("/var/log/httpd/access_log"), common_log(es))
        logs.append(common_log(es))
        ok(server.run(count.replace("web1.tally", f"web{n}.tally"), cwd="/home"))
        shutil.copy(server.path(f"/home/web{n}.tally"), w.path(f"/report/web{n}.tally"))
    write(joined, "".join(logs))
    ok(w.run(report, cwd="/report"))
    expect(masked(read(w.path("/report/report.txt"))) == masked(w.tallyweb("-M", "-a", "-l", joined)),
           "the tallies of three servers do not report as their logs joined")


def check_servers_by_time(w, commands):
    """Servers of the same hours merged by time: the series of the logs merged in time order."""
    (report,) = commands
    merged = w.path("/by-time.log")
    every = []
    for n in (1, 2, 3):
        es = entries(datetime.datetime(2026, 11, 1, 0, 7 * n), 700, 90 + 10 * n, first=n * 1000)
        every += es
        log = w.path(f"/by-time-web{n}.log")
        write(log, common_log(es))
        w.tallyweb("-M", "-a", "-l", log, "-Tw", w.path(f"/by-time/web{n}.tally"))
    write(merged, common_log(sorted(every, key=lambda e: e.when)))
    ok(w.run(report, cwd="/by-time"))
    series = ("-M", "-m", "-w", "-d", "-h", "-hs", "-ds")
    got = w.tallyweb(*series, "-Tr", "web1.tally", "-Ts", "web2.tally", "-Ts", "web3.tally", cwd="/by-time")
    expect(masked(got) == masked(w.tallyweb(*series, "-l", merged)),
           "the tallies of three servers merged by time do not give the series of their logs merged")
    expect(accepted(read(w.path("/by-time/report.txt"))) == 2100, "the report does not count every line")


def check_dask(w, commands):
    """The Dask driver: the report of the logs joined."""
    (command,) = commands
    one = common_log(entries(datetime.datetime(2026, 11, 1), 3000, 60))
    two = common_log(entries(datetime.datetime(2026, 11, 4), 2000, 60, first=3000))
    write(w.path("/work/web1.log"), one)
    write(w.path("/work/web2.log.gz"), two, compress=True)
    write(w.path("/joined.log"), one + two)
    result = ok(w.run(command, cwd="/work", timeout=600), quiet=False)
    expect(masked(read(w.path("/work/report.txt"))) == masked(w.tallyweb("-M", "-a", "-l", w.path("/joined.log"))),
           "tallyweb-dask does not print the report of the logs joined")


def check_usage_examples(w, commands):
    """The Usage examples: each reads the log (no message, entries counted); a page is whole."""
    today = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    es = entries(datetime.datetime(today.year, today.month, today.day) - datetime.timedelta(days=30), 2000, 1296)
    write(w.path("/work/access_log"), common_log(es))
    write(w.path("/work/access_log.1.gz"), common_log(es), compress=True)
    pages = []
    for command in commands:
        result = ok(w.run(command, cwd="/work"))
        out = read(w.path("/work/week.html" if "week.html" in command else "/work/report.html")) \
            if "> " in command else result.out
        expect(accepted(out) > 0, f"{command}: no entry counted")
        if "-ht" in command:
            expect(out.rstrip().endswith("</html>") or out.rstrip().endswith("</body>"), f"{command}: no whole page")
        if "report.html" in command:
            pages.append((command, masked(out)))
    same = [p for c, p in pages if "-M " in c]
    expect(len(set(same)) == 1, "the -M pages of access_log.1.gz differ between the file, standard input and a pipe")


def check_first_command(w, command, tallyweb):
    """The first command: the build it runs, the summary it prints and the dashboard it writes."""
    steps = command.split(" && ")
    runs = [s for s in steps if s.startswith("./build/tallyweb ")]
    expect("cmake -S . -B build" in steps and any(s.startswith("cmake --build build ") and "--target tallyweb" in s
                                                     for s in steps),
           "the first command does not build ./build/tallyweb")
    expect(len(runs) == 2, f"the first command runs tallyweb {len(runs)} times, not twice (summary, dashboard)")
    os.symlink(os.path.join(SOURCE_DIR, "examples"), os.path.join(w.root, "examples"))
    os.makedirs(os.path.join(w.root, "build"))
    os.symlink(os.path.abspath(tallyweb), os.path.join(w.root, "build", "tallyweb"))
    result = ok(w.run(" && ".join(runs)))
    lines = result.out.splitlines()
    expect(len(lines) <= 150, f"the summary is {len(lines)} lines long, not a screen or two")
    expect(lines[0] == "HTTP Server General Statistics", "the summary does not start with the general statistics")
    heads = [line for line in lines if line.startswith("HTTP Server ") and line.endswith("Statistics")]
    expect(len(heads) >= 7, f"the summary has the sections {heads}")
    for head in heads[1:]:
        rows = listing(result.out, head)
        expect(0 < len(rows) <= 10, f"{head}: {len(rows)} rows, not the top 10")
    m = re.search(r"> (\S+\.html)$", runs[-1])
    expect(m, "the dashboard is not written to a file")
    page = read(os.path.join(w.root, m.group(1)))
    expect(page.startswith("<!DOCTYPE html>") and page.rstrip().endswith("</html>"),
           f"{m.group(1)} is not a whole page")
    readme = read(README)
    expect(f"open `{m.group(1)}`" in readme, f"the README does not tell the user to open {m.group(1)}")


# (name, a pattern each command of the recipe matches, in order, the check)
RECIPES = [
    ("nightly page", [r"^15 0 \* \* \* .*access\.log\.1\.gz .* -ht >"], check_nightly),
    ("rotated logs", [r"\$\(ls -rv ", r"-l access\.log\.2\.gz -l access\.log\.1 -l access\.log\b"], check_rotated),
    ("last week", [r"-sd lastweek -d -hs -fa -t 20$"], check_last_week),
    ("filters", [r"^tallyweb -M -l access_log -s[srpadw] "] * 5 + [r"-sd today -h$"], check_filters),
    ("combined", [r"^tallyweb -Mc -l access_log -rr -ua"], check_combined),
    ("rejects", [r"-e /var/log/tallyweb-rejects\.log"], check_rejects),
    ("NCSA bytes", [r"^tallyweb -N .* -b -dr /srv/www$"], check_ncsa_bytes),
    ("month", [r"-l access_log\.1 -Tw month\.tally > /dev/null$", r"-Tr month\.tally -l access_log\.1 -Tw",
               r"^tallyweb -M -a -Tr month\.tally$"], check_month),
    ("hourly", [r"^mkdir .* -Tw site\.tally > /dev/null$", r"^0 \* \* \* \* .*-Tr site\.tally .*-Tw site\.tally"],
     check_hourly),
    ("servers", [r"-Tw web1\.tally > /dev/null$", r"-Tr web1\.tally -Tr web2\.tally -Tr web3\.tally"], check_servers),
    ("servers by time", [r"-Tr web1\.tally -Ts web2\.tally -Ts web3\.tally"], check_servers_by_time),
    ("dask", [r"^tallyweb-dask "], check_dask),
]


def assign(recipes):
    """Recipe name -> its commands; fails on a command no check knows."""
    found, unknown = {}, []
    queue = list(recipes)
    while queue:
        command = queue.pop(0)
        for name, patterns, _ in RECIPES:
            have = found.get(name, [])
            if len(have) < len(patterns) and re.search(patterns[len(have)], command):
                found[name] = have + [command]
                break
        else:
            unknown.append(command)
    return found, unknown


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tallyweb", required=True)
    ap.add_argument("--only", choices=("dask", "others"))
    opts = ap.parse_args()
    first, recipes, examples = readme_commands()
    found, unknown = assign(recipes)
    problems = [f"a README recipe that no check knows: {c}" for c in unknown]
    for name, patterns, _ in RECIPES:
        if len(found.get(name, [])) != len(patterns):
            problems.append(f"the README lost (a command of) the recipe '{name}': {found.get(name)}")

    checks = []
    if opts.only != "dask":
        checks += [("first command", lambda w: check_first_command(w, first, opts.tallyweb)),
                   ("usage examples", lambda w: check_usage_examples(w, examples))]
        checks += [(name, lambda w, f=check, c=found.get(name): f(w, c))
                   for name, _, check in RECIPES if name != "dask" and name in found]
    if opts.only != "others" and "dask" in found:
        probe = subprocess.run(["/usr/bin/python3", "-c", "import distributed"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False) if os.path.exists("/usr/bin/python3") else None
        if probe is None or probe.returncode != 0:
            print("SKIP: the Dask recipe needs /usr/bin/python3 with distributed (apt-get install python3-distributed)")
            if opts.only == "dask":
                return SKIP
        else:
            checks.append(("dask", lambda w: check_dask(w, found["dask"])))

    passed = 0
    with tempfile.TemporaryDirectory(prefix="tallyweb-readme-") as base:
        for name, check in checks:
            try:
                check(World(base, re.sub(r"\W", "-", name), opts.tallyweb))
                passed += 1
                print(f"ok: {name}")
            except Failure as failure:
                problems.append(f"{name}: {failure}")
    for p in problems:
        print("FAILED: " + p)
    print(f"{passed} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
