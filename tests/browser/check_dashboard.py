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
    general count (a rounded byte figure with the exact one as its
    tooltip), every listing row (key, requests, bytes: all the rows the
    document has), the "Top N of M" line, and every series value;
  * in every chart, a tooltip per period with the document's number for
    it, the periods without requests as 0 (a daily or hourly chart has
    every period from its first to its last), and axis labels that are
    the document's own period labels (their date or name); with the
    visitors by day, the daily chart draws them beside the requests, with
    a legend, each day's visitors in its tooltip and its values table;
  * lead with the cards of the requests, visitors, not found, unreadable
    lines, bandwidth and period (those the document has), and show its
    panels, and the links to them, in one order: the time series, the
    requests, not found, hosts, visitors, browsers, systems, crawlers,
    referrers, status codes, virtual hosts, countries, time taken, then
    the rest;
  * at phone width (390 px, DevTools), have no horizontal scroll of the
    page body;
  * render to a PNG screenshot that is not blank.

Exit status: 0 passed, 1 failed, 77 skipped (no Chromium). It never
installs anything. Python standard library only.

  check_dashboard.py --samples DIR [--screenshots DIR]
"""

import argparse
import datetime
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
# The most periods a daily or hourly chart fills its gaps to.
MOST_EVEN_POINTS = 24 * 400

# The panels in the order the page shows them; one it does not name comes after these.
PANEL_ORDER = ["monthly", "weekly", "daily", "hourly", "weekdays", "hours", "requests", "not_found", "hosts",
               "visitors", "browsers", "systems", "crawlers", "referrers", "status", "vhosts", "countries",
               "time_taken", "failing", "not_found_referrers", "agents", "devices", "domains", "tree",
               "malformed"]

# The page's own vocabulary; the browser adds tbody and the script button/input.
ELEMENTS = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "p", "nav", "a",
            "main", "section", "dl", "div", "dt", "dd", "br", "b", "figure", "svg", "line", "rect",
            "path", "title", "figcaption", "details", "summary", "table", "thead", "tbody", "tr",
            "th", "td", "ul", "li", "ol", "span", "footer", "script", "button", "input", "wbr", "g", "text",
            "tspan"}
ATTRIBUTES = {"lang", "charset", "http-equiv", "content", "name", "id", "class", "href", "aria-labelledby",
              "aria-label", "aria-sort", "role", "viewbox", "preserveaspectratio", "x", "y", "x1", "y1",
              "x2", "y2", "width", "height", "d", "data-stat", "data-series", "data-listing", "data-type",
              "data-v", "open", "type", "title", "placeholder", "text-anchor", "dx", "dy", "aria-hidden",
              "data-i", "hidden", "disabled"}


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
        self.card_titles = {}
        self.section = None
        self.tooltips = {}     # section id -> the texts of its charts' tooltips, in order
        self.axis = {}         # section id -> the first lines of its charts' axis labels
        self._tooltip = None
        self._axis = None
        self.tables = {}       # data-listing or data-series -> rows of cell texts
        self.values = {}       # the same -> rows of the cells' data-v (exact numbers), None without
        self.tops = {}         # section id -> the text of its "Top N of M" line
        self.card_order = []   # (section id, list class, data-stat) of every card, in order
        self.sections = []     # section ids, in order
        self.links = []        # the navigation's link targets, in order
        self.legends = {}      # section id -> the texts of its charts' legend entries
        self._dl = None
        self._legend = None
        self._in_legend = False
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
            self.card_order.append((self.section, self._dl, a["data-stat"]))
            if "title" in a:
                self.card_titles[a["data-stat"]] = a["title"]
        elif tag == "section":
            self.section = a.get("id")
            self.sections.append(self.section)
        elif tag == "dl":
            self._dl = a.get("class")
        elif tag == "a" and "nav" in self.stack and a.get("href", "").startswith("#"):
            self.links.append(a["href"][1:])
        elif tag == "ul" and a.get("class") == "legend":
            self._in_legend = True
        elif tag == "li" and self._in_legend:
            self._legend = ""
        elif tag == "title" and "svg" in self.stack:
            self._tooltip = ""
        elif tag == "text" and "svg" in self.stack:
            self._axis = ""
        elif tag == "table":
            self._table = a.get("data-listing") or a.get("data-series")
            self.tables[self._table] = []
        elif tag == "tr" and self._table is not None:
            self._row = []
            self._values = []
        elif tag in ("td", "th") and self._row is not None:
            self._cell = ""
            self._cell_value = a.get("data-v")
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
            self._values.append(self._cell_value)
            self._cell = None
        elif tag == "title" and self._tooltip is not None:
            self.tooltips.setdefault(self.section, []).append(self._tooltip)
            self._tooltip = None
        elif tag == "text" and self._axis is not None:
            self.axis.setdefault(self.section, []).append(self._axis)
            self._axis = None
        elif tag == "tr" and self._row is not None:
            self.tables[self._table].append(self._row)
            self.values.setdefault(self._table, []).append(self._values)
            self._row = None
        elif tag == "table":
            self._table = None
        elif tag == "p" and self._top is not None:
            self.tops[self.section] = self._top
            self._top = None
        elif tag == "li" and self._legend is not None:
            self.legends.setdefault(self.section, []).append(self._legend)
            self._legend = None
        elif tag == "ul" and self._in_legend:
            self._in_legend = False
        if tag in self.stack:
            while self.stack and self.stack.pop() != tag:
                pass

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "title" and "svg" not in self.stack:
            self.title += data
        if self._card is not None:
            self._card[1] += data
        if self._cell is not None:
            self._cell += data
        if self._top is not None:
            self._top += data
        if self._legend is not None:
            self._legend += data
        if self._tooltip is not None:
            self._tooltip += data
        if self._axis is not None and self.stack and self.stack[-1] == "text":
            self._axis += data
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
    split = g.get("malformed_split")
    keys = ["all_requests", "html_requests", "script_requests", "other_requests", "malformed_requests",
            "total_unique_hosts", "requests_last_7_days", "new_unique_hosts_last_7_days", "total_bytes"]
    if split is not None:
        # A format with a status shows the unreadable lines and those refused
        # for their status in place of the one malformed figure.
        keys.remove("malformed_requests")
        if "malformed_requests" in dom.cards:
            problems.append("card malformed_requests shown beside its split")
        refused = sum(split[k] for k in ("status_1xx", "status_3xx", "status_4xx", "status_5xx"))
        if split["unreadable"] + refused != g["malformed_requests"]:
            problems.append(f"split {split} does not add up to {g['malformed_requests']} malformed")
        for key, want in (("unreadable_lines", split["unreadable"]), ("refused_lines", refused)):
            if dom.cards.get(key, "").strip() != f"{want:,}":
                problems.append(f"card {key} shows {dom.cards.get(key)!r}, the report has {want:,}")
    for key in keys:
        if g[key] is None:
            if key in dom.cards:
                problems.append(f"card {key} shown without a value in the report")
            continue
        if key not in dom.cards:
            problems.append(f"no card {key}")
        elif key == "total_bytes":  # rounded to its unit, exact as the tooltip
            want = f"{g[key]:,} byte" + ("" if g[key] == 1 else "s")
            if dom.card_titles.get(key) != want or not dom.cards[key].endswith("B"):
                problems.append(f"card {key} shows {dom.cards[key]!r} ({dom.card_titles.get(key)!r}), "
                                f"the report has {want}")
        elif dom.cards[key].strip() != f"{g[key]:,}":  # in groups of three digits
            problems.append(f"card {key} shows {dom.cards[key]!r}, the report has {g[key]:,}")
    listings = {l["id"]: l for l in doc["listings"]}
    not_found = not_found_lines(listings)
    if not_found is not None and dom.cards.get("not_found", "").strip() != f"{not_found:,}":
        problems.append(f"card not_found shows {dom.cards.get('not_found')!r}, the report has {not_found:,}")
    requests = g["html_requests"] + g["script_requests"] + g["other_requests"]
    if dom.cards.get("requests") != f"{requests:,}":
        problems.append(f"card requests shows {dom.cards.get('requests')!r}, the report has {requests:,}")
    for key, decimals in (("requests_per_hour", 1), ("requests_per_day", 1)):
        if g[key] is not None and dom.cards.get(key) != f"{g[key]:,.{decimals}f}":
            problems.append(f"card {key} shows {dom.cards.get(key)!r}, the report has {g[key]:,.{decimals}f}")
    for key in ("bytes_per_hour", "bytes_per_day"):
        if g[key] is not None and dom.card_titles.get(key) != f"{round(g[key]):,} bytes":
            problems.append(f"card {key} has {dom.card_titles.get(key)!r}, the report has {g[key]}")

    for listing in doc["listings"]:
        rows = dom.tables.get(listing["id"])
        if rows is None:
            problems.append(f"no table for listing {listing['id']}")
            continue
        head, body = rows[0], rows[1:]
        values = dom.values[listing["id"]][1:]
        shown = len(listing["rows"])  # all of them, as far as the top limit lets the document
        if len(body) != shown:
            problems.append(f"listing {listing['id']}: {len(body)} rows shown, expected {shown}")
        line = dom.tops.get(listing["id"], "")
        want = (f"Top {shown} of {listing['total_rows']} rows" if shown < listing["total_rows"]
                else f"All {listing['total_rows']} rows")
        if line != want:
            problems.append(f"listing {listing['id']}: top line {line!r}, expected {want!r}")
        key_at = head.index(listing["key_label"])
        bytes_at = head.index("Bytes") if doc["byte_statistics"] else None
        for got, exact, want_row in zip(body, values, listing["rows"]):
            if got[key_at] != want_row["key"] or int(exact[0]) != want_row["requests"] or \
                    not got[0].startswith(f"{want_row['requests']:,}") or \
                    (bytes_at is not None and int(exact[bytes_at]) != want_row["bytes"]):
                problems.append(f"listing {listing['id']}: row {got} differs from {want_row}")
    for series in doc["series"] + doc["summaries"]:
        rows = dom.tables.get(series["id"])
        if rows is None:
            problems.append(f"no value table for {series['id']}")
            continue
        got = [(r[0], int(v[1])) for r, v in zip(rows[1:], dom.values[series["id"]][1:])]
        want = [(p["label"], p["requests"]) for p in series["points"]]
        if got != want:
            problems.append(f"series {series['id']}: table {got[:5]}... differs from {want[:5]}...")
    return problems


def not_found_lines(listings):
    """The lines answered 404 as the document has them: its status listing's 404 row, or its whole
    not-found listing; None when neither tells."""
    status = listings.get("status")
    if status is not None and len(status["rows"]) == status["total_rows"]:
        return next((r["requests"] for r in status["rows"] if r["key"] == "404"), 0)
    found = listings.get("not_found")
    if found is not None and len(found["rows"]) == found["total_rows"]:
        return sum(r["requests"] for r in found["rows"]) + (found.get("unknown") or {}).get("requests", 0)
    return None


def first_cards(doc):
    """The cards the page must lead with, in order."""
    g, listings = doc["general"], {l["id"] for l in doc["listings"]}
    ids = ["requests"]
    if g.get("unique_visitors") is not None:
        ids.append("unique_visitors")
    if doc["listings"] and listings & {"status", "not_found"}:
        ids.append("not_found")
    ids.append("unreadable_lines" if g.get("malformed_split") is not None else "malformed_requests")
    if g["total_bytes"] is not None:
        ids.append("total_bytes")
    if g["covers"] is not None:
        ids.append("days")
    return ids


def check_order(dom, doc):
    """The cards and panels in the order a reader looks for them, every panel of the document shown."""
    problems = []
    got = [card for section, cls, card in dom.card_order if section == "general" and cls == "cards first"]
    want = first_cards(doc)
    if got != want:
        problems.append(f"first cards {got}, expected {want}")
    rest = [card for section, cls, card in dom.card_order if section == "general" and cls == "cards"]
    if rest[:1] != ["total_unique_hosts"]:
        problems.append(f"the other cards begin {rest[:2]}, expected the unique hosts first")
    g = doc["general"]
    panels = [s["id"] for s in doc["series"] + doc["summaries"]] + [l["id"] for l in doc["listings"]]
    if g.get("unique_visitors") is not None and g["covers"] is not None:
        panels.append("visitors")
    if g.get("time_taken") is not None:
        panels.append("time_taken")
    if doc["tree"] is not None:
        panels.append("tree")
    if doc["malformed"] is not None:
        panels.append("malformed")
    rank = {p: i for i, p in enumerate(PANEL_ORDER)}
    want = ["general"] + sorted(panels, key=lambda p: rank.get(p, len(PANEL_ORDER)))
    if dom.sections != want:
        problems.append(f"panels {dom.sections}, expected {want}")
    if dom.links != want:
        problems.append(f"navigation links {dom.links}, expected {want}")
    return problems


def day_of(label):
    try:
        return datetime.datetime.strptime(label[:8], "%m/%d/%y").date()
    except ValueError:
        return None


def check_charts(dom, doc):
    """Every chart's tooltips hold the document's numbers, empty periods as 0, evenly; its axis labels
    are the document's period labels."""
    problems = []
    for series in doc["series"] + doc["summaries"]:
        sid, points = series["id"], series["points"]
        tips = dom.tooltips.get(sid, [])
        charts = 2 if doc["byte_statistics"] else 1
        if len(tips) % charts:
            problems.append(f"{sid}: {len(tips)} tooltips for {charts} charts")
            continue
        each = len(tips) // charts
        requests, in_bytes = tips[:each], tips[each:]
        # The daily chart under -vi: each day's visitors beside its requests.
        visitors = None
        if sid == "daily" and doc["general"].get("visitors_by_day") is not None:
            visitors = {d["date"]: d["visitors"] for d in doc["general"]["visitors_by_day"]}
        legend = dom.legends.get(sid, [])
        if legend != (["Requests", "Visitors"] if visitors is not None and points else []):
            problems.append(f"{sid}: legend {legend}")
        want = {}
        for p in points:
            word = "request" if p["requests"] == 1 else "requests"
            want[p["label"]] = f"{p['label']}: {p['requests']:,} {word}"
            if visitors is not None:
                v = visitors.get(p["label"], 0)
                want[p["label"]] += f", {v:,} visitor{'' if v == 1 else 's'}"
        if visitors is not None:
            # A visitor counts whatever the status: a day of visitors without a request counted
            # stands in its place as a day of 0 requests.
            for label, v in visitors.items():
                if label not in want:
                    want[label] = f"{label}: 0 requests, {v:,} visitor{'' if v == 1 else 's'}"
            rows = dom.tables.get(sid, [])
            if not rows or rows[0][2:3] != ["Visitors"]:
                problems.append(f"daily: no visitors column in the values table ({rows[:1]})")
            else:
                got = [(r[0], v[2] and int(v[2])) for r, v in zip(rows[1:], dom.values[sid][1:])]
                if got != [(p["label"], visitors.get(p["label"], 0)) for p in points]:
                    problems.append(f"daily: values table visitors {got[:4]}... differ from the report's")
        labels = [t.rsplit(": ", 1)[0] for t in requests]
        for label, text in want.items():
            if text not in requests:
                problems.append(f"{sid}: no tooltip {text!r}")
        for text, label in zip(requests, labels):
            if label not in want and not text.endswith(": 0 requests" if visitors is None
                                                       else ": 0 requests, 0 visitors"):
                problems.append(f"{sid}: tooltip {text!r} of a period the report does not list")
        if in_bytes and doc["byte_statistics"]:
            for p in points:
                b = max(p["bytes"], 0)
                if not any(t.startswith(p["label"] + ": ") and t.endswith(f"({b:,} byte{'' if b == 1 else 's'})")
                           for t in in_bytes):
                    problems.append(f"{sid}: no bytes tooltip for {p['label']!r} with {b:,}")
        if sid in ("daily", "hourly") and points:
            dates = [day_of(label) for label in want]  # the visitors' days too
            if all(dates):
                first, last = min(dates), max(dates)
                days = (last - first).days
                if (days + 1) * (24 if sid == "hourly" else 1) > MOST_EVEN_POINTS:
                    continue  # drawn as listed: too long a time to fill
                if sid == "daily" and each != days + 1:
                    problems.append(f"daily: {each} bars from {first} to {last}, expected {days + 1}")
                if sid == "hourly" and not (24 * days - 23 <= each <= 24 * days + 24):
                    problems.append(f"hourly: {each} points over {days + 1} days")
        starts = {p["label"].split(" (")[0].replace("Week of ", "") for p in points} | \
            {lbl.split(" (")[0].replace("Week of ", "") for lbl in labels}
        axis = dom.axis.get(sid, [])
        if points and not axis:
            problems.append(f"{sid}: no axis labels")
        for text in axis[len(axis) // charts * 0:]:
            line = text.split("(")[0].strip()
            if line and line not in starts and not line.replace(",", "").replace(".", "").replace("M", "").isdigit() \
                    and not line.endswith("B"):
                problems.append(f"{sid}: axis label {text!r} is not a period of the report")
    return problems


def phone_layout(chromium, work, url):
    """The page body's scroll width at 390 px, beside the window's width."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
    import dashboard_render  # noqa: E402
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    tools = dashboard_render.DevTools(chromium, profile)
    try:
        target = tools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        tools.session = tools.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        tools.call("Emulation.setDeviceMetricsOverride", {"width": PHONE[0], "height": 844,
                                                          "deviceScaleFactor": 1, "mobile": True})
        tools.call("Page.enable")
        tools.send("Page.navigate", {"url": url})
        while tools.next_message().get("method") != "Page.loadEventFired":
            pass
        got = tools.call("Runtime.evaluate", {
            "expression": "[document.documentElement.scrollWidth, document.body.scrollWidth, window.innerWidth]",
            "returnByValue": True})
        return got["result"]["value"]
    finally:
        tools.close()
        shutil.rmtree(profile, ignore_errors=True)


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
    checks.append(("chart tooltips and axis labels are the report's", check_charts(dom, doc)))
    checks.append(("cards and panels in reading order", check_order(dom, doc)))
    root, body, width = phone_layout(chromium, work, url)
    checks.append((f"no horizontal scroll at {PHONE[0]} px",
                   [] if max(root, body) <= width else [f"page {root} px, body {body} px wide in {width} px"]))
    text = "".join(dom.text)
    # The field listings' entries without a value, on a line below the table.
    unknown = [f"{l['unknown']['label']}: {l['unknown']['requests']:,}" for l in doc["listings"] if l.get("unknown")]
    checks.append(("entries without a value shown", [f"{u!r} not shown" for u in unknown if u not in text]))
    hostile = [r["key"] for l in doc["listings"] for r in l["rows"] if "<" in r["key"]]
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
