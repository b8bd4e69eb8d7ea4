#!/usr/bin/env python3
"""Checks tallyweb's HTML page the way a reader sees it: in headless Chromium.

The fixture log carries hostile requests and hosts (script, img and svg
markup).  The page of a full report over it (-M -a -b -e -ht) must

  * parse strictly: known elements and attributes only, every element closed
    in order (the section headings' <a name><h2>..</a>..</h2> form aside),
    no raw '<', '>' or '&' in text, only the four entities the program writes;
  * in Chromium's DOM (--dump-dom), keep its title (a script that ran would
    change it), hold no script, img or svg element and no on* attribute, and
    show the hostile requests as text;
  * give every index link "#x" an anchor <a name="x">, in index order;
  * render to a PNG screenshot that is not blank.

Exit status: 0 passed, 1 failed, 77 skipped (no Chromium; the test never
installs anything).  Python standard library only.

  check_html_page.py --tallyweb BUILD/tallyweb
  check_html_page.py --tallyweb BUILD/tallyweb --sample-screenshot docs/report.png
"""

import argparse
import html
import html.parser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
FIXTURE = os.path.join(SOURCE_DIR, "tests", "data", "html_page.log")
SAMPLE = os.path.join(SOURCE_DIR, "examples", "sample-common.log")

TITLE = "Web Server Statistics"
# Index entries of a -a -e report, in the order the page lists its sections.
SECTIONS = ["monthly", "weekly", "daysum", "daily", "hoursum", "hourly",
            "full", "request", "domain", "tree", "error"]
# Log texts of the fixture that must reach the page as visible text.
HOSTILE_TEXTS = [
    "/<script>document.title='pwned'</script>",
    "/<img/src=x/onerror=document.title='pwned'>",
    "/a&b<i>not-italic</i>",
    "<svg/onload=document.title='pwned'>",
]
LIVE_ELEMENTS = {"script", "img", "svg", "iframe", "object", "embed", "style",
                 "link", "meta", "form", "input", "base", "frame", "video",
                 "audio", "math"}

# The page's own vocabulary: nothing else may appear in it.
ELEMENTS = {"head", "title", "body", "h1", "h2", "p", "hr", "br", "pre",
            "listing", "blockquote", "a", "b", "i"}
VOID = {"hr", "br", "p"}  # the page opens paragraphs and never closes them
ATTRIBUTES = {"a": {"href", "name"}}
ENTITIES = {"amp", "lt", "gt", "quot"}

WINDOW = (1000, 1400)


class Failure(Exception):
    pass


class StrictPage(html.parser.HTMLParser):
    """Strict reading of the raw page as tallyweb writes it."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.errors = []
        self.stack = []
        self.title = ""
        self.hrefs = []   # in document order
        self.names = []   # in document order
        self.text = []

    def error_at(self, message):
        line, col = self.getpos()
        self.errors.append(f"line {line}, column {col + 1}: {message}")

    def handle_starttag(self, tag, attrs):
        if tag not in ELEMENTS:
            self.error_at(f"unexpected element <{tag}>")
            return
        allowed = ATTRIBUTES.get(tag, set())
        for name, value in attrs:
            if name not in allowed:
                self.error_at(f"unexpected attribute {name} on <{tag}>")
            if value is None:
                self.error_at(f"attribute {name} on <{tag}> has no value")
        if tag == "a":
            if "a" in self.stack:
                self.error_at("link inside a link")
            for name, value in attrs:
                if name == "href" and value and value.startswith("#"):
                    self.hrefs.append(value[1:])
                elif name == "name":
                    self.names.append(value)
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.error_at(f"self-closing <{tag}/>")

    def handle_endtag(self, tag):
        if tag in VOID:
            self.error_at(f"end tag of empty element </{tag}>")
        elif self.stack and self.stack[-1] == tag:
            self.stack.pop()
        elif tag == "a" and self.stack[-2:] == ["a", "h2"]:
            # A section heading: <a name="x"><h2>Title</a> (See ...)</h2>.
            del self.stack[-2]
        else:
            self.error_at(f"</{tag}> closes nothing open (open: {' '.join(self.stack)})")

    def handle_data(self, data):
        for c in "<>&":
            if c in data:
                self.error_at(f"raw {c!r} in text: {data.strip()[:60]!r}")
        if self.stack and self.stack[-1] == "title":
            self.title += data
        self.text.append(data)

    def handle_entityref(self, name):
        if name not in ENTITIES:
            self.error_at(f"unexpected entity &{name};")
        self.text.append(html.unescape(f"&{name};"))

    def handle_charref(self, name):
        self.error_at(f"unexpected character reference &#{name};")

    def handle_comment(self, data):
        self.error_at("comment in the page")

    def handle_decl(self, decl):
        self.error_at(f"declaration <!{decl}>")

    def unknown_decl(self, data):
        self.error_at(f"declaration <![{data}>")

    def handle_pi(self, data):
        self.error_at(f"processing instruction <?{data}>")


class DomReader(html.parser.HTMLParser):
    """Lenient reading of the DOM that Chromium serialised."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = set()
        self.event_attributes = []
        self.hrefs = []
        self.names = set()
        self.in_title = False
        self.title = ""
        self.text = []

    def handle_starttag(self, tag, attrs):
        self.elements.add(tag)
        for name, value in attrs:
            if name.startswith("on"):
                self.event_attributes.append(f"<{tag} {name}>")
            if tag == "a" and name == "href" and value and value.startswith("#"):
                self.hrefs.append(value[1:])
            if name in ("name", "id") and value:
                self.names.add(value)
        self.in_title = tag == "title"

    def handle_endtag(self, tag):
        if tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if self.in_title:
            self.title += data
        self.text.append(data)


def find_chromium():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def chromium_command(chromium, profile):
    command = [chromium, "--headless"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # the sandbox refuses to run as root
    command += ["--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={profile}", "--hide-scrollbars"]
    return command


def run_chromium(chromium, work, args, url):
    # A new empty profile for every start: nothing carries over between runs.
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    try:
        result = subprocess.run(chromium_command(chromium, profile) + args + [url],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=180, check=False)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0:
        raise Failure(f"chromium exited {result.returncode}: "
                      f"{result.stderr.decode(errors='replace')[-2000:]}")
    return result.stdout


def write_page(tallyweb, log, args, path):
    result = subprocess.run([tallyweb] + args + ["-l", log], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=120, check=False)
    if result.returncode != 0:
        raise Failure(f"tallyweb exited {result.returncode}: {result.stderr.decode(errors='replace')}")
    with open(path, "wb") as f:
        f.write(result.stdout)
    return result.stdout.decode("utf-8", errors="replace")


def png_pixels_vary(data):
    """Size of the PNG and whether its pixels are not all one colour."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("screenshot is not a PNG file")
    pos, idat, size = 8, b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if size is None or not idat:
        raise Failure("screenshot PNG has no header or no image data")
    raw = zlib.decompress(idat)
    # Filtered scan lines of a one-colour image hold only a handful of byte
    # values; a page with text holds many.
    return size, len(set(raw)) > 16


def take_screenshot(chromium, work, url, out):
    path = os.path.join(work, "screenshot.png")
    if os.path.exists(path):
        os.remove(path)
    run_chromium(chromium, work, [f"--screenshot={path}",
                                  f"--window-size={WINDOW[0]},{WINDOW[1]}"], url)
    if not os.path.exists(path):
        raise Failure("chromium wrote no screenshot")
    with open(path, "rb") as f:
        data = f.read()
    size, varied = png_pixels_vary(data)
    if size != WINDOW:
        raise Failure(f"screenshot is {size[0]}x{size[1]}, expected {WINDOW[0]}x{WINDOW[1]}")
    if not varied:
        raise Failure("screenshot is blank")
    if out:
        shutil.copyfile(path, out)
    return path


def check_raw_page(page):
    parser = StrictPage()
    parser.feed(page)
    parser.close()
    problems = list(parser.errors)
    if parser.stack:
        problems.append(f"elements left open at the end: {' '.join(parser.stack)}")
    if not page.startswith("<head>\n") or not page.endswith("</body>\n"):
        problems.append("page does not run from <head> to </body>")
    if parser.title != TITLE:
        problems.append(f"title is {parser.title!r}")
    if parser.hrefs[:len(SECTIONS)] != SECTIONS:
        problems.append(f"index lists {parser.hrefs[:len(SECTIONS)]}, expected {SECTIONS}")
    missing = [h for h in parser.hrefs if h not in parser.names]
    if missing:
        problems.append(f"links without an anchor: {missing}")
    if parser.names != ["general"] + SECTIONS:
        problems.append(f"section anchors are {parser.names}, expected {['general'] + SECTIONS}")
    text = "".join(parser.text)
    for hostile in HOSTILE_TEXTS:
        if hostile not in text:
            problems.append(f"hostile text {hostile!r} is not in the page's text")
    return problems


def check_dom(dom):
    reader = DomReader()
    reader.feed(dom)
    reader.close()
    problems = []
    if reader.title != TITLE:
        problems.append(f"document title in the browser is {reader.title!r}: a script ran")
    live = sorted(reader.elements & LIVE_ELEMENTS)
    if live:
        problems.append(f"the browser built live elements from the log: {live}")
    if reader.event_attributes:
        problems.append(f"event handler attributes in the DOM: {reader.event_attributes}")
    missing = [h for h in reader.hrefs if h not in reader.names]
    if missing:
        problems.append(f"links whose target the browser does not have: {missing}")
    if not set(SECTIONS) <= set(reader.hrefs):
        problems.append(f"index links in the DOM: {reader.hrefs}")
    text = "".join(reader.text)
    for hostile in HOSTILE_TEXTS:
        if hostile not in text:
            problems.append(f"hostile text {hostile!r} is not shown as text")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tallyweb", required=True, help="the program to check")
    ap.add_argument("--work", help="directory for the page and screenshot (default: a new temporary one)")
    ap.add_argument("--sample-screenshot", metavar="PNG",
                    help="instead of the checks, save a screenshot of a report of the sample log")
    opts = ap.parse_args()

    chromium = find_chromium()
    if not chromium:
        print("SKIP: chromium is not installed (.ci/run installs it)")
        return SKIP
    work = opts.work or tempfile.mkdtemp(prefix="tallyweb-browser-")
    os.makedirs(work, exist_ok=True)
    try:
        return run_checks(opts, chromium, work)
    finally:
        if not opts.work:
            shutil.rmtree(work, ignore_errors=True)


def run_checks(opts, chromium, work):
    page_path = os.path.join(work, "report.html")
    url = "file://" + os.path.abspath(page_path)

    try:
        if opts.sample_screenshot:
            write_page(opts.tallyweb, SAMPLE, ["-M", "-a", "-b", "-ht"], page_path)
            take_screenshot(chromium, work, url, opts.sample_screenshot)
            print(f"wrote {opts.sample_screenshot}")
            return 0

        checks = []
        page = write_page(opts.tallyweb, FIXTURE, ["-M", "-a", "-b", "-e", "-ht"], page_path)
        checks.append(("strict parse, anchors and escaping of the raw page", check_raw_page(page)))
        dom = run_chromium(chromium, work, ["--virtual-time-budget=2000", "--dump-dom"], url)
        checks.append(("the page in Chromium's DOM", check_dom(dom.decode("utf-8", errors="replace"))))
        try:
            take_screenshot(chromium, work, url, None)
            checks.append((f"screenshot: a {WINDOW[0]}x{WINDOW[1]} PNG, not blank", []))
        except Failure as e:
            checks.append(("screenshot", [str(e)]))
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        print(f"FAILED: {e}")
        return 1

    failed = 0
    for name, problems in checks:
        print(f"{'ok' if not problems else 'FAILED'}: {name}")
        for p in problems:
            print(f"    {p}")
        failed += bool(problems)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
