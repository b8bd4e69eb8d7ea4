#!/usr/bin/env python3
"""Checks tallyweb dashboards the way a reader sees them: in headless Chromium.

For every NAME.html with its NAME.json beside it (the same report as a JSON
document) in the samples directory, the page loaded from a file must

  * run its script under its own content security policy (the script marks
    the root element and adds one filter box per listing) and log no console
    error or policy violation;
  * in Chromium's DOM (--dump-dom), hold only the page's own elements and
    attributes: no script but its own, no on* attribute, no javascript: link,
    and keep its title (a script from the log would change it);
  * show in its cards and tables the numbers of the JSON document: every
    general count, every listing row shown (key, requests, bytes), the
    "Top N of M" line, and every series value;
  * render to a PNG screenshot that is not blank.

Exit status: 0 passed, 1 failed, 77 skipped (no Chromium). It never
installs anything. Python standard library only.

  check_dashboard.py --samples DIR [--screenshots DIR]
"""

import argparse
import glob
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
TITLE = "Web Server Statistics"
WINDOW = (1000, 1400)
PHONE = (390, 1400)
DEFAULT_ROWS = 50

# The page's own vocabulary; the browser adds tbody and the script button/input.
ELEMENTS = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "p", "nav", "a",
            "main", "section", "dl", "div", "dt", "dd", "br", "b", "figure", "svg", "line", "rect",
            "path", "title", "figcaption", "details", "summary", "table", "thead", "tbody", "tr",
            "th", "td", "ul", "li", "ol", "span", "footer", "script", "button", "input"}
ATTRIBUTES = {"lang", "charset", "http-equiv", "content", "name", "id", "class", "href", "aria-labelledby",
              "aria-label", "aria-sort", "role", "viewbox", "preserveaspectratio", "x", "y", "x1", "y1",
              "x2", "y2", "width", "height", "d", "data-stat", "data-series", "data-listing", "data-type",
              "data-v", "open", "type", "title", "placeholder"}


class Failure(Exception):
    pass


class Dom(html.parser.HTMLParser):
    """The parts of Chromium's serialised DOM the checks read."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems = []
        self.stack = []
        self.root_classes = ""
        self.scripts = 0
        self.filters = 0
        self.title = ""
        self.cards = {}
        self.tables = {}       # data-listing or data-series -> rows of cell texts
        self.tops = []         # texts of the "Top N of M" lines, in order
        self.text = []
        self._table = None
        self._row = None
        self._cell = None
        self._card = None
        self._top = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag not in ELEMENTS:
            self.problems.append(f"element <{tag}> that the page does not write")
        for name, value in attrs:
            if name.startswith("on"):
                self.problems.append(f"event handler attribute {name} on <{tag}>")
            elif name not in ATTRIBUTES:
                self.problems.append(f"attribute {name} on <{tag}>")
            if value and value.strip().lower().startswith("javascript:"):
                self.problems.append(f"javascript: URL in {name} on <{tag}>")
        if tag == "html":
            self.root_classes = a.get("class", "")
        elif tag == "script":
            self.scripts += 1
        elif tag == "input" and "filter" in a.get("class", ""):
            self.filters += 1
        elif tag == "dd" and "data-stat" in a:
            self._card = [a["data-stat"], ""]
        elif tag == "table":
            self._table = a.get("data-listing") or a.get("data-series")
            self.tables[self._table] = []
        elif tag == "tr" and self._table is not None:
            self._row = []
        elif tag in ("td", "th") and self._row is not None:
            self._cell = ""
        elif tag == "p" and a.get("class") == "top":
            self._top = ""
        if tag not in ("meta", "br", "line", "rect", "path", "input"):
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag == "dd" and self._card:
            self.cards[self._card[0]] = self._card[1]
            self._card = None
        elif tag in ("td", "th") and self._cell is not None:
            self._row.append(self._cell)
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self.tables[self._table].append(self._row)
            self._row = None
        elif tag == "table":
            self._table = None
        elif tag == "p" and self._top is not None:
            self.tops.append(self._top)
            self._top = None
        if tag in self.stack:
            while self.stack and self.stack.pop() != tag:
                pass

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "title" and "svg" not in self.stack and "rect" not in self.stack:
            self.title += data
        if self._card is not None:
            self._card[1] += data
        if self._cell is not None:
            self._cell += data
        if self._top is not None:
            self._top += data
        self.text.append(data)


def find_chromium():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def run_chromium(chromium, work, args, url):
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    command = [chromium, "--headless"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # the sandbox refuses to run as root
    command += ["--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                "--enable-logging=stderr", "--v=0", f"--user-data-dir={profile}"]
    try:
        result = subprocess.run(command + args + [url], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=180, check=False)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0:
        raise Failure(f"chromium exited {result.returncode}: {result.stderr.decode(errors='replace')[-2000:]}")
    return result.stdout.decode("utf-8", errors="replace"), result.stderr.decode("utf-8", errors="replace")


def console_errors(stderr):
    """Console messages and policy violations that Chromium logged for the page."""
    found = []
    for line in stderr.splitlines():
        if ":CONSOLE(" in line or "Content Security Policy" in line or "Refused to" in line \
                or "Uncaught" in line:
            found.append(line.strip()[:300])
    return found


def png_checks(path, size):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return ["screenshot is not a PNG file"]
    pos, idat, got = 8, b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            got = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    problems = []
    if got != size:
        problems.append(f"screenshot is {got}, expected {size}")
    if len(set(zlib.decompress(idat))) <= 16:
        problems.append("screenshot is blank")
    return problems


def number(text):
    return int(text.strip().replace(",", ""))


def check_numbers(dom, doc):
    problems = []
    g = doc["general"]
    for key in ("all_requests", "html_requests", "script_requests", "other_requests", "malformed_requests",
                "total_unique_hosts", "requests_last_7_days", "new_unique_hosts_last_7_days", "total_bytes"):
        if g[key] is None:
            if key in dom.cards:
                problems.append(f"card {key} shown without a value in the report")
            continue
        if key not in dom.cards:
            problems.append(f"no card {key}")
        elif dom.cards[key].strip() != f"{g[key]:,}":  # in groups of three digits
            problems.append(f"card {key} shows {dom.cards[key]!r}, the report has {g[key]:,}")
    for key, decimals in (("requests_per_hour", 1), ("requests_per_day", 1), ("bytes_per_hour", 0),
                          ("bytes_per_day", 0)):
        if g[key] is not None and dom.cards.get(key) != f"{g[key]:,.{decimals}f}":
            problems.append(f"card {key} shows {dom.cards.get(key)!r}, the report has {g[key]:,.{decimals}f}")

    tops = iter(dom.tops)
    for listing in doc["listings"]:
        rows = dom.tables.get(listing["id"])
        if rows is None:
            problems.append(f"no table for listing {listing['id']}")
            continue
        head, body = rows[0], rows[1:]
        top = doc["top_lines"]
        shown = 0 if top < 0 else min(len(listing["rows"]), top if top > 0 else DEFAULT_ROWS)
        if len(body) != shown:
            problems.append(f"listing {listing['id']}: {len(body)} rows shown, expected {shown}")
        line = next(tops, "")
        want = (f"Top {shown} of {listing['total_rows']} rows" if shown < listing["total_rows"]
                else f"All {listing['total_rows']} rows")
        if line != want:
            problems.append(f"listing {listing['id']}: top line {line!r}, expected {want!r}")
        key_at = head.index(listing["key_label"])
        bytes_at = head.index("Bytes") if doc["byte_statistics"] else None
        for got, want_row in zip(body, listing["rows"]):
            if got[key_at] != want_row["key"] or number(got[0]) != want_row["requests"] or \
                    (bytes_at is not None and number(got[bytes_at]) != want_row["bytes"]):
                problems.append(f"listing {listing['id']}: row {got} differs from {want_row}")
    for series in doc["series"] + doc["summaries"]:
        rows = dom.tables.get(series["id"])
        if rows is None:
            problems.append(f"no value table for {series['id']}")
            continue
        got = [(r[0], number(r[1])) for r in rows[1:]]
        want = [(p["label"], p["requests"]) for p in series["points"]]
        if got != want:
            problems.append(f"series {series['id']}: table {got[:5]}... differs from {want[:5]}...")
    return problems


def check_page(chromium, work, page, doc, screenshots):
    url = "file://" + os.path.abspath(page)
    checks = []
    dom_text, stderr = run_chromium(chromium, work, ["--virtual-time-budget=3000", "--dump-dom"], url)
    dom = Dom()
    dom.feed(dom_text)
    dom.close()
    problems = list(dict.fromkeys(dom.problems))
    if dom.title != TITLE:
        problems.append(f"title is {dom.title!r}: a script from the log ran")
    if dom.scripts != 1:
        problems.append(f"{dom.scripts} script elements, expected the page's one")
    checks.append(("only the page's own elements, attributes and script", problems))
    problems = console_errors(stderr)
    if "js" not in dom.root_classes.split():
        problems.append("the page's script did not run under its content security policy")
    if dom.filters != len(doc["listings"]):
        problems.append(f"{dom.filters} filter boxes for {len(doc['listings'])} listings")
    checks.append(("script runs, no console errors or policy violations", problems))
    checks.append(("cards and tables hold the report's numbers", check_numbers(dom, doc)))
    text = "".join(dom.text)
    # The field listings' entries without a value, on a line below the table.
    unknown = [f"{l['unknown']['label']}: {l['unknown']['requests']}" for l in doc["listings"] if l.get("unknown")]
    checks.append(("entries without a value shown", [f"{u!r} not shown" for u in unknown if u not in text]))
    hostile = [r["key"] for l in doc["listings"] for r in l["rows"][:DEFAULT_ROWS] if "<" in r["key"]]
    checks.append(("log markup shown as text", [f"{h!r} not shown as text" for h in hostile if h not in text]))
    for label, size in (("desktop", WINDOW), ("phone", PHONE)):
        shot = os.path.join(work, f"{os.path.basename(page)[:-5]}-{label}.png")
        run_chromium(chromium, work, [f"--screenshot={shot}", f"--window-size={size[0]},{size[1]}"], url)
        problems = png_checks(shot, size) if os.path.exists(shot) else ["chromium wrote no screenshot"]
        if screenshots and not problems:
            shutil.copy(shot, screenshots)
        checks.append((f"{label} screenshot {size[0]}x{size[1]}, not blank", problems))
    return checks


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--samples", required=True, help="directory of NAME.html and NAME.json pairs")
    ap.add_argument("--screenshots", help="directory to keep the screenshots in")
    opts = ap.parse_args()
    chromium = find_chromium()
    if not chromium:
        print("SKIP: chromium is not installed")
        return SKIP
    pages = sorted(glob.glob(os.path.join(opts.samples, "*.html")))
    if not pages:
        print(f"FAILED: no dashboards in {opts.samples}")
        return 1
    work = tempfile.mkdtemp(prefix="tallyweb-dashboard-")
    failed = total = 0
    try:
        for page in pages:
            with open(page[:-5] + ".json", encoding="utf-8") as f:
                doc = json.load(f)
            try:
                checks = check_page(chromium, work, page, doc, opts.screenshots)
            except (Failure, subprocess.TimeoutExpired, OSError) as e:
                checks = [("loading the page", [str(e)])]
            for name, problems in checks:
                total += 1
                print(f"{'ok' if not problems else 'FAILED'}: {os.path.basename(page)}: {name}")
                for p in problems[:20]:
                    print(f"    {p}")
                failed += bool(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
