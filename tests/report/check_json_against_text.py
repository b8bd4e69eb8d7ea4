#!/usr/bin/env python3
"""Runs tallyweb with many option sets, each twice: once for the text report
and once with -js. Every JSON document must validate against the schema (by
check_json_schema.py) and hold the numbers of the text report of the same
options: the general counts and averages, the covers line, every series and
summary point (requests and bytes), the visitors of each day and in all, every listing row (requests, last access,
bytes, the listing's own number, the key, the request listing's times taken
and visitors), the times taken in all, the tree lines with their depths and
the malformed lines. The text report is parsed from its printed form.

Exit status: 0 passed, 1 failed, 77 skipped (python3-jsonschema missing and
every comparison passed). Python standard library only.

  check_json_against_text.py --tallyweb BIN --source DIR
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))

GENERAL = {
    "Requests last 7 days": "requests_last_7_days",
    "New unique hosts last 7 days": "new_unique_hosts_last_7_days",
    "Total unique hosts": "total_unique_hosts",
    "Number of HTML requests": "html_requests",
    "Number of script requests": "script_requests",
    "Number of non-HTML requests": "other_requests",
    "Number of malformed requests (all dates)": "malformed_requests",
    "Total number of all requests/errors": "all_requests",
    "Total number of bytes requested": "total_bytes",
}
SERIES = {"Monthly Statistics": "monthly", "Weekly Statistics": "weekly", "Daily Statistics": "daily",
          "Hourly Statistics": "hourly", "Daily Summary": "weekdays", "Hourly Summary": "hours"}
LISTINGS = {"Full Statistics": "hosts", "Request Statistics": "requests", "Domain Statistics": "domains",
            "Referrer Statistics": "referrers", "User Agent Statistics": "agents",
            "Status Code Statistics": "status", "Not Found Statistics": "not_found",
            "Not Found Referrer Statistics": "not_found_referrers",
            "Failing Request Statistics": "failing", "Virtual Host Statistics": "vhosts",
            "Browser Statistics": "browsers",
            "Operating System Statistics": "systems", "Device Kind Statistics": "devices",
            "Crawler Statistics": "crawlers", "Country Statistics": "countries"}
# The field listings end with the line of the entries without a value.
FIELD_LISTINGS = {"referrers", "agents", "status", "not_found", "not_found_referrers", "failing", "vhosts",
                  "browsers", "systems", "devices", "crawlers", "countries"}
UNKNOWN = re.compile(r'^(Direct/unknown|Direct/unknown referrer|No request|Unknown user agent|'
                     r'Unknown country|No virtual host|No status \("-"\)): (\d+)(?: \((\d+) bytes\))?$')
RULER = re.compile(r"^-{46,59}$")
BAR = re.compile(r"^(.*?):\s+(\d+) : [#+|]*$")
DAY = re.compile(r"^\d\d/\d\d/\d\d \(\w+\)$")


def option_sets(source):
    ex = os.path.join(source, "examples")
    data = os.path.join(source, "tests", "data")
    common = os.path.join(ex, "sample-common.log")
    sets = []
    for flag, name in (("-C", "cern"), ("-N", "ncsa"), ("-P", "plexus"), ("-G", "gn"), ("-A", "mac"),
                       ("-O", "gopher"), ("-M", "common")):
        log = os.path.join(ex, f"sample-{name}.log")
        sets.append([flag, "-a", "-e", "-l", log])
        sets.append([flag, "-a", "-b", "-t", "4", "-dr", ex, "-l", log])
    sets += [
        ["-M", "-a", "-b", "-e", "-l", common],
        ["-M", "-b", "-m", "-w", "-ds", "-d", "-hs", "-h", "-l", common],
        ["-M", "-c", "-a", "-l", common],
        ["-M", "-a", "-b", "-t", "-1", "-l", common],
        ["-M", "-a", "-b", "-t", "2", "-e", "-l", common],
        ["-M", "-f", "-rb", "-dd", "-b", "-l", common],
        ["-M", "-fb", "-rf", "-du", "-l", common],
        ["-M", "-fd", "-rd", "-db", "-dl", "2", "-l", common],
        ["-M", "-fa", "-r", "-dn", "-dl", "3", "-df", os.path.join(ex, "domain_codes.txt"), "-l", common],
        ["-M", "-a", "-b", "-sd", "12/*/26", "-l", common],
        ["-M", "-a", "-sa", "*.example.com", "-l", common],
        ["-M", "-a", "-b", "-sp", "*.gif", "-sr", "/*", "-l", common],
        ["-M", "-a", "-sh", "8-11", "-sw", "Mon-Fri", "-l", common],
        ["-M", "-a", "-sd", "01/01/80", "-e", "-l", common],  # nothing accepted
        ["-M", "-a", "-b", "-e", "-l", os.path.join(data, "html_page.log")],
        ["-M", "-a", "-b", "-e", "-l", os.path.join(data, "time_reports.log")],
    ]
    # The combined format's referrer, agent and status listings and the
    # agents' classes (on with -a).
    showcase = os.path.join(ex, "showcase-combined.log")
    sets += [
        ["-Mc", "-a", "-l", showcase],
        ["-Mc", "-a", "-b", "-t", "5", "-l", showcase],
        ["-Mc", "-rr", "-ua", "-sc", "-b", "-l", showcase],
        ["-Mc", "-sc", "-ua", "-t", "1", "-l", showcase],
        ["-Mc", "-a", "-t", "-1", "-l", showcase],
        ["-Mc", "-a", "-b", "-l", os.path.join(data, "real", "antlr-2003-combined.log")],
        # Many referrers alike in their first 60 characters.
        ["-Mc", "-rr", "-ua", "-l", os.path.join(data, "real", "semicomplete-2015-combined.log")],
        ["-Mc", "-br", "-os", "-dv", "-cr", "-b", "-t", "3", "-l",
         os.path.join(data, "real", "semicomplete-2015-combined.log")],
        ["-Mc", "-a", "-sb", "-l", os.path.join(data, "real", "antlr-2003-combined.log")],
        ["-Mc", "-cr", "-ob", "-b", "-l", os.path.join(data, "real", "antlr-2003-combined.log")],
        # The countries of the hosts, from a small database.
        ["-M", "-cn", "-gd", os.path.join(data, "countries", "countries.mmdb"), "-b", "-t", "3", "-l",
         os.path.join(data, "countries", "countries.log")],
    ]
    # The times taken and virtual hosts of the formats that log them, JSON
    # lines among them.
    formats = os.path.join(data, "formats")
    sets += [
        ["-Ma", "-a", "-tt", "-b", "-l", os.path.join(formats, "caddy.jsonl")],
        ["-Ma", "-a", "-tt", "-l", os.path.join(formats, "traefik.jsonl")],
        ["-Ma", "-a", "-tt", "-b", "-l", os.path.join(formats, "nginx-timing.log")],
        ["-Ma", "-a", "-b", "-l", os.path.join(formats, "vhost-combined.log")],
    ]
    return sets


def sections(text):
    """The general lines and {title: body lines} of a text report."""
    parts = re.split(r"^HTTP Server ", text, flags=re.M)
    general = parts[1].splitlines()
    found = {}
    for part in parts[2:]:
        lines = part.split("\n")
        title = lines[0]
        rulers = [i for i, line in enumerate(lines) if RULER.match(line)]
        body = lines[rulers[0] + 1:rulers[-1]] if len(rulers) > 1 else lines[rulers[0] + 1:]
        found[title] = (lines[:rulers[0]], body)
    return general, found


def text_series(body, series_id):
    points, day = [], ""
    for line in body:
        if DAY.match(line):
            day = line
            continue
        m = BAR.match(line)
        if not m:
            continue
        label, value = m.group(1).strip(), int(m.group(2))
        if label == "bytes":
            points[-1][2] = value
        else:
            if series_id == "hourly":
                label = f"{day} {label}"
            points.append([label, value, None])
    return points


def split_row(line, fields):
    cells = line.split(" : ", fields - 1)
    return [c.strip() for c in cells[:-1]] + [cells[-1]]


def text_date(iso):
    """The text report's MM/DD/YY of a JSON date (YYYY-MM-DD); xx/xx/xx for null."""
    if iso is None:
        return "xx/xx/xx"
    year, month, day = iso.split("-")
    return f"{month}/{day}/{int(year) % 100:02d}"


HOUR_WORDS = ["midnite"] + [f"{h}:00 am" for h in range(1, 12)] + ["noon"] + [f"{h}:00 pm" for h in range(1, 12)]
WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def period_of(series_id, index, label):
    """The machine-readable fields a point of the series must carry, read from its text label."""
    def iso(mdy):
        m = re.fullmatch(r"(\d\d)/(\d\d)/(\d\d)", mdy)
        if not m:
            return None
        year = int(m.group(3))
        year += 2000 if year < 70 else 1900
        try:
            return datetime.date(year, int(m.group(1)), int(m.group(2)))
        except ValueError:
            return None
    if series_id == "weekdays":
        return {"weekday": index + 1, "label": WEEKDAYS[index]}
    if series_id == "hours":
        return {"hour": index, "label": HOUR_WORDS[index]}
    if series_id == "monthly":
        d = iso(label[label.find("(") + 1:label.rfind(")")])
        return {"month": d.isoformat()[:7] if d else None}
    if series_id == "weekly":
        d = iso(label[len("Week of "):])
        return {"week_start": d.isoformat() if d else None}
    d = iso(label[:8])
    fields = {"date": d.isoformat() if d else None, "weekday": d.isoweekday() if d else None}
    if series_id == "hourly":
        words = label.split(") ", 1)[-1]
        fields["hour"] = HOUR_WORDS.index(words) if words in HOUR_WORDS else None
    return fields


def ms(micros):
    """A time in microseconds as the text report prints it in milliseconds; "-" for none."""
    return "-" if micros is None or micros < 0 else f"{micros // 1000}.{micros % 1000:03d}"


def compare(doc, text):
    problems = []
    general, found = sections(text)
    g = doc["general"]
    values = {}
    for line in general:
        label, _, value = line.partition(": ")
        values[label] = value
    for label, key in GENERAL.items():
        got = int(values[label]) if label in values else None
        if got != g[key]:
            problems.append(f"general {key}: text {got}, JSON {g[key]}")
    avg = next((line for line in general if line.startswith("Average requests/hour")), None)
    want = (f"Average requests/hour: {g['requests_per_hour']:.1f}, requests/day: {g['requests_per_day']:.1f}"
            if g["requests_per_hour"] is not None else None)
    if avg != want:
        problems.append(f"averages: text {avg!r}, JSON {want!r}")
    avg = next((line for line in general if line.startswith("Average bytes/hour")), None)
    want = (f"Average bytes/hour: {g['bytes_per_hour']:.0f}, bytes/day: {g['bytes_per_day']:.0f}"
            if g["bytes_per_hour"] is not None else None)
    if avg != want:
        problems.append(f"byte averages: text {avg!r}, JSON {want!r}")
    covers = next((line for line in general if "overs" in line), None)
    c = g["covers"]
    want = None
    if c:
        first, last = text_date(c["first_date"]), text_date(c["last_date"])
        want = (f"This report covers the day of {first}." if first == last
                else f"Covers: {first} to {last} ({c['days']} days).")
    if covers != want:
        problems.append(f"covers: text {covers!r}, JSON {want!r}")
    taken = next((line for line in general if line.startswith("Time taken per request")), None)
    t = g.get("time_taken")
    want = None
    if t is not None:
        want = (f"Time taken per request: median {ms(t['median_us'])} ms, 95th percentile {ms(t['p95_us'])} ms "
                f"(of {t['requests']} request{'' if t['requests'] == 1 else 's'})"
                if t["requests"] else "Time taken per request: none logged")
    if taken != want:
        problems.append(f"time taken: text {taken!r}, JSON {want!r}")

    visitors_title = "Daily Visitor Statistics"
    if (visitors_title in found) != (g["visitors_by_day"] is not None):
        problems.append("visitors by day: on in one output only")
    elif visitors_title in found:
        head, body = found[visitors_title]
        total = next((m.group(1) for line in head for m in [re.search(r"; (\d+) in all\.$", line)] if m), None)
        got = [split_row(line, 2) for line in body if line.strip()]
        got = [[int(n), day] for n, day in got]
        want = [[d["visitors"], d["date"]] for d in g["visitors_by_day"]]
        if got != want or total is None or int(total) != g["unique_visitors"]:
            problems.append(f"visitors: text {total} {got[:4]}..., JSON {g['unique_visitors']} {want[:4]}...")

    in_text = {SERIES[t] for t in found if t in SERIES}
    in_json = {s["id"] for s in doc["series"] + doc["summaries"]}
    if in_text != in_json:
        problems.append(f"series: text has {sorted(in_text)}, JSON {sorted(in_json)}")
    for title, series_id in SERIES.items():
        s = next((s for s in doc["series"] + doc["summaries"] if s["id"] == series_id), None)
        if title not in found or s is None:
            continue
        got = text_series(found[title][1], series_id)
        want = [[p["label"], p["requests"], p["bytes"]] for p in s["points"]]
        if got != want:
            problems.append(f"series {series_id}: text {got[:4]}... JSON {want[:4]}...")
        for i, p in enumerate(s["points"]):
            fields = period_of(series_id, i, p["label"])
            if any(p.get(k, "absent") != v for k, v in fields.items()):
                problems.append(f"series {series_id}: point {p} does not carry {fields}")
                break

    listings = {l["id"]: l for l in doc["listings"]}
    if {LISTINGS[t] for t in found if t in LISTINGS} != set(listings):
        problems.append(f"listings: text {sorted(t for t in found if t in LISTINGS)}, JSON {sorted(listings)}")
    bytes_on = doc["byte_statistics"]
    for title, listing_id in LISTINGS.items():
        if title not in found or listing_id not in listings:
            continue
        head, body = found[title]
        listing = listings[listing_id]
        sort_line = next((line for line in head if "sorted by" in line.lower()), "")
        if sort_line != listing["sorted_by"]:
            problems.append(f"listing {listing_id}: sort line {sort_line!r}, JSON {listing['sorted_by']!r}")
        rows = [line for line in body if line.strip()]
        if listing_id in FIELD_LISTINGS:
            unknown = UNKNOWN.match(rows[-1]) if rows else None
            got = [int(unknown.group(2)), int(unknown.group(3)) if unknown.group(3) else None,
                   unknown.group(1)] if unknown else None
            u = listing.get("unknown")
            want = [u["requests"], u["bytes"], u["label"]] if u else None
            if got != want:
                problems.append(f"listing {listing_id}: unknown line {got}, JSON {want}")
            if unknown:
                rows.pop()
        keys = [row["key"] for row in listing["rows"]]
        if len(set(keys)) != len(keys):
            problems.append(f"listing {listing_id}: {len(keys)} rows for {len(set(keys))} keys")
        if len(rows) != len(listing["rows"]):
            problems.append(f"listing {listing_id}: {len(rows)} text rows, {len(listing['rows'])} JSON rows")
        for line, row in zip(rows, listing["rows"]):
            if listing_id == "hosts":
                cells = split_row(line, 4 if bytes_on else 3)
                got = [int(cells[0]), cells[1], int(cells[2]) if bytes_on else None, cells[-1]]
                want = [row["requests"], text_date(row["last_access"]), row["bytes"], row["key"]]
            elif listing_id == "requests":
                # With -tt the average and longest time, with -vi the
                # visitors stand before the request.
                visitors, times = "visitors" in row, "time_average_us" in row
                cells = split_row(line, (4 if bytes_on else 3) + visitors + times)
                got = [int(cells[0]), cells[1], cells[2] if bytes_on else None,
                       int(cells[-2]) if visitors else None, cells[2 + bytes_on] if times else None]
                want = [row["requests"], text_date(row["last_access"]),
                        f"{row['bytes']} / {row['extra']}" if bytes_on else None, row.get("visitors"),
                        f"{ms(row['time_average_us'])} / {ms(row['time_longest_us'])}" if times else None]
                got[2] = re.sub(r"\s+", " ", got[2]) if got[2] else got[2]
                got[4] = re.sub(r"\s+", " ", got[4].strip()) if got[4] else got[4]
                # The text cuts a long request to the room of its line.
                if not cells[-1] or not row["key"].startswith(cells[-1]):
                    problems.append(f"listing requests: key {cells[-1]!r} is not the start of {row['key']!r}")
            elif listing_id in FIELD_LISTINGS:
                # The crawlers' pages stand before the key.
                extra = listing["extra_label"] is not None
                cells = split_row(line, (4 if bytes_on else 3) + extra)
                got = [int(cells[0]), cells[1], int(cells[2]) if bytes_on else None, cells[-1]]
                if extra:
                    got.append(int(cells[-2]))
                # The text shows a status code with its reason phrase, and
                # as much of a long referrer or agent as its line has room
                # for; the JSON carries the whole key.
                key = f"{row['key']} {row['name']}" if row.get("name") else row["key"]
                if cells[-1] and cells[-1] != key and key.startswith(cells[-1]):
                    key = cells[-1]
                want = [row["requests"], text_date(row["last_access"]), row["bytes"], key]
                if extra:
                    want.append(row["extra"])
            else:
                cells = split_row(line, 5 if bytes_on else 4)
                key = cells[-1].strip()
                if row.get("name"):
                    key = f"{row['name']} ({row['key']})" == key and row["key"] or key
                got = [int(cells[0]), int(cells[1]), cells[2], int(cells[3]) if bytes_on else None, key]
                want = [row["requests"], row["extra"], text_date(row["last_access"]), row["bytes"], row["key"]]
            if got != want:
                problems.append(f"listing {listing_id}: text {got}, JSON {want}")
                break
        if listing["total_rows"] < len(listing["rows"]):
            problems.append(f"listing {listing_id}: total_rows below the rows")

    tree_title = "Tree Report"
    if (tree_title in found) != (doc["tree"] is not None):
        problems.append("tree: on in one output only")
    elif doc["tree"] is not None:
        rows = [line for line in found[tree_title][1] if line.strip()]
        got = []
        for line in rows:
            cells = split_row(line, 4 if bytes_on else 3)
            name = cells[-1]
            indent = len(name) - len(name.lstrip(" "))
            got.append([indent // 2 + 1, int(cells[0]), cells[1], int(cells[2]) if bytes_on else None,
                        name.strip().lstrip("/")])
        want = [[n["depth"], n["requests"], text_date(n["last_access"]), n["bytes"], n["name"]]
                for n in doc["tree"]]
        if got != want:
            problems.append(f"tree: text {got[:4]}... JSON {want[:4]}...")

    error_title = "Error Report (All Dates)"
    if (error_title in found) != (doc["malformed"] is not None):
        problems.append("malformed lines: on in one output only")
    elif doc["malformed"] is not None:
        got = [line for line in found[error_title][1] if line.strip()]
        want = doc["malformed"] or ["No malformed requests reported."]
        if got != want:
            problems.append(f"malformed lines: text {got[:3]}... JSON {want[:3]}...")
    return problems


def run(tallyweb, args):
    result = subprocess.run([tallyweb] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                            timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"{args} exited {result.returncode}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def check_options(tallyweb, args, json_path):
    """Problems of the JSON report of `args` against its text report; keeps the JSON at json_path."""
    text = run(tallyweb, args).decode("utf-8", errors="replace")
    data = run(tallyweb, args + ["-js"])
    with open(json_path, "wb") as f:
        f.write(data)
    return compare(json.loads(data), text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tallyweb", required=True)
    ap.add_argument("--source", required=True)
    opts = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tallyweb-json-")
    failed = 0
    paths = []
    for n, args in enumerate(option_sets(opts.source)):
        path = os.path.join(work, f"report-{n}.json")
        try:
            problems = check_options(opts.tallyweb, args, path)
        except (RuntimeError, ValueError, KeyError, IndexError, subprocess.TimeoutExpired) as e:
            problems = [f"{type(e).__name__}: {e}"]
        shown = " ".join(os.path.basename(a) for a in args)
        print(f"{'ok' if not problems else 'FAILED'}: {shown}: JSON numbers equal the text report")
        for p in problems[:10]:
            print(f"    {p}")
        failed += bool(problems)
        paths.append(path)
    schema = subprocess.run([sys.executable, os.path.join(HERE, "check_json_schema.py"), "--schema",
                             os.path.join(opts.source, "docs", "tallyweb-report.schema.json")] + paths,
                            check=False)
    for path in paths:
        os.remove(path)
    os.rmdir(work)
    if failed or schema.returncode == 1:
        return 1
    return SKIP if schema.returncode == SKIP else schema.returncode


if __name__ == "__main__":
    sys.exit(main())
