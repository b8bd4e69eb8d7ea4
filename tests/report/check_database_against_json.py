#!/usr/bin/env python3
"""Runs tallyweb with the option sets of check_json_against_text.py, each with
-js and -sq together, and checks that the SQLite database holds the JSON
document's figures: the general row, every series and summary (its series
row, each point's label, period fields, requests, bytes), every listing (its
listings row, each row's key, requests, last access, bytes, own number and
text, times taken and visitors, its unknowns row), the tree lines with their
depths and parents and the malformed lines. Every key of the document must
have its place: a figure the JSON has and the database lacks fails the check,
and so does a column the JSON lacks. Also that each column has the type its
table declares, that the not-found figure of the dashboard's card is the
listings' own, and that a run of the text report with -sq writes the same
database as the run with -js.

Exit status: 0 passed, 1 failed. Python standard library only.

  check_database_against_json.py --tallyweb BIN --source DIR
"""

import argparse
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_json_against_text import option_sets  # noqa: E402

# The document's general keys that are not columns of the same name: each
# nested object's fields are columns of their own, the days a table.
GENERAL_NESTED = {"covers", "visitors_by_day", "malformed_split", "time_taken"}
DOCUMENT_KEYS = {"version", "generator", "byte_statistics", "top_lines", "any_requests", "general", "series",
                 "summaries", "listings", "tree", "malformed"}
# A listing row's columns before its own number and text.
ROW_COLUMNS = ("position", "key", "requests", "last_access", "bytes", "time_average_us", "time_longest_us",
               "visitors")


def column_name(label, fallback):
    """The column of a listing's own number or text, named from its label as the writer names it."""
    name = re.sub(r"_+", "_", re.sub(r"[^a-z0-9]", "_", label.lower())).strip("_")
    return fallback if not name or name in ROW_COLUMNS else name


def own_columns(listing):
    """{JSON row key: database column} of the listing's own number and text."""
    extra = column_name(listing["extra_label"], "extra") if listing["extra_label"] else None
    name = column_name(listing["name_label"], "name") if listing["name_label"] else None
    if extra and name == extra:
        name = "name"
    return {"extra": extra, "name": name}


def not_found_figure(doc):
    """The 404 lines as the listings give them: None without the not-found and status listings,
    "some" when the rows shown do not tell the total."""
    listings = {l["id"]: l for l in doc["listings"]}
    if "not_found" in listings:
        l = listings["not_found"]
        return sum(r["requests"] for r in l["rows"]) if l["total_rows"] == len(l["rows"]) else "some"
    if "status" in listings:
        l = listings["status"]
        found = [r["requests"] for r in l["rows"] if r["key"] == "404"]
        return found[0] if found else (0 if l["total_rows"] == len(l["rows"]) else "some")
    return None


def database_sets(source):
    """The option sets of the JSON check (the times taken and virtual hosts among them), and more of
    the columns that only some runs have: the visitors, not-found and failing requests of a combined
    log without -a, the times taken cut to the top row, the country report without its database."""
    data = os.path.join(source, "tests", "data")
    return option_sets(source) + [
        ["-Mc", "-vi", "-nf", "-fr", "-sc", "-b", "-l", os.path.join(source, "examples", "showcase-combined.log")],
        ["-Ma", "-a", "-tt", "-b", "-t", "1", "-l", os.path.join(data, "formats", "caddy.jsonl")],
        ["-M", "-cn", "-l", os.path.join(data, "countries", "countries.log")],
    ]


def run(tallyweb, args):
    result = subprocess.run([tallyweb] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                            timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"{args} exited {result.returncode}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def rows(db, sql, *params):
    cur = db.execute(sql, params)
    names = [d[0] for d in cur.description]
    return [dict(zip(names, r)) for r in cur.fetchall()]


def tables(db):
    return {r["name"] for r in rows(db, "SELECT name FROM sqlite_master WHERE type = 'table'")}


def types_match(db, table):
    """Problems where a stored value's type is not its column's declared type (NULL aside)."""
    problems = []
    for col in rows(db, f'PRAGMA table_info("{table}")'):
        declared = col["type"].lower()
        for r in rows(db, f'SELECT DISTINCT typeof("{col["name"]}") AS t FROM "{table}"'):
            if r["t"] != "null" and r["t"] != declared:
                problems.append(f"{table}.{col['name']}: a {r['t']} value in a {declared} column")
    return problems


def compare(doc, db):
    problems = []
    g = rows(db, "SELECT * FROM general")
    if len(g) != 1:
        return [f"general: {len(g)} rows"]
    g = g[0]
    problems += [f"document key {k}: no place in the database" for k in doc if k not in DOCUMENT_KEYS]
    want = {k: v for k, v in doc["general"].items() if k not in GENERAL_NESTED}
    covers = doc["general"]["covers"] or {"first_date": None, "last_date": None, "days": None}
    want.update(covers)
    split = doc["general"].get("malformed_split") or {}
    want.update(unreadable_lines=split.get("unreadable"),
                **{c: split.get(c) for c in ("status_1xx", "status_3xx", "status_4xx", "status_5xx")})
    taken = doc["general"].get("time_taken") or {}
    want.update(time_taken_requests=taken.get("requests"), time_taken_median_us=taken.get("median_us"),
                time_taken_p95_us=taken.get("p95_us"))
    want.update(version=doc["version"], generator=doc["generator"], top_lines=doc["top_lines"],
                byte_statistics=int(doc["byte_statistics"]), any_requests=int(doc["any_requests"]))
    for key, value in want.items():
        got = g.get(key, "absent")
        if isinstance(value, float) and isinstance(got, float):
            same = abs(got - value) <= 1e-9 * max(1.0, abs(value))
        else:
            same = got == value
        if not same:
            problems.append(f"general {key}: database {got!r}, JSON {value!r}")
    found = not_found_figure(doc)
    if not ("not_found" in g and (g["not_found"] == found or (found == "some" and isinstance(g["not_found"], int)))):
        problems.append(f"general not_found: database {g.get('not_found', 'absent')!r}, listings {found!r}")

    expected_tables = {"general", "series", "listings", "unknowns"}
    if doc["general"].get("visitors_by_day") is not None:
        expected_tables.add("visitors_by_day")
        got = rows(db, "SELECT date, visitors FROM visitors_by_day ORDER BY position")
        if got != doc["general"]["visitors_by_day"]:
            problems.append(f"visitors_by_day: database {got[:2]}... JSON {doc['general']['visitors_by_day'][:2]}...")
    about_series = rows(db, "SELECT * FROM series ORDER BY position") if "series" in tables(db) else "absent"
    want_series = [{"position": i + 1, "id": s["id"], "summary": int(i >= len(doc["series"])), "title": s["title"]}
                   for i, s in enumerate(doc["series"] + doc["summaries"])]
    if about_series != want_series:
        problems.append(f"series: database {about_series}, JSON {want_series}")
    for s in doc["series"] + doc["summaries"]:
        problems += [f"series {s['id']} key {k}: no place in the database" for k in s if k not in ("id", "title", "points")]
        expected_tables.add(s["id"])
        got = rows(db, f'SELECT * FROM "{s["id"]}" ORDER BY position')
        want = [dict(p, position=i + 1) for i, p in enumerate(s["points"])]
        if got != want:
            problems.append(f"series {s['id']}: database {got[:2]}... JSON {want[:2]}...")

    listed = rows(db, "SELECT * FROM listings ORDER BY position")
    if [l["id"] for l in listed] != [l["id"] for l in doc["listings"]]:
        problems.append(f"listings: database {[l['id'] for l in listed]}, JSON {[l['id'] for l in doc['listings']]}")
    unknowns = {u["listing"]: u for u in rows(db, "SELECT * FROM unknowns")}
    for about, listing in zip(listed, doc["listings"]):
        expected_tables.add(listing["id"])
        # Every key of the listing but its rows and unknowns is a column of
        # its listings row; the note is NULL when the document has none.
        for key, value in dict({"note": None}, **listing).items():
            if key not in ("rows", "unknown") and about.get(key, "absent") != value:
                problems.append(f"listing {listing['id']} {key}: database {about.get(key, 'absent')!r}, "
                                f"JSON {value!r}")
        # Every key of each row is a column of the listing's table, and the
        # table has no other; an empty table is checked by its declared columns.
        got = rows(db, f'SELECT * FROM "{listing["id"]}" ORDER BY position')
        own = own_columns(listing)
        want = [dict({"position": i + 1}, **{own.get(k) or k: v for k, v in row.items()})
                for i, row in enumerate(listing["rows"])]
        declared = [c["name"] for c in rows(db, f'PRAGMA table_info("{listing["id"]}")')]
        expected = ["position"] + list(want[0])[1:] if want else None
        if expected is not None and declared != expected:
            problems.append(f"listing {listing['id']} columns: database {declared}, JSON {expected}")
        if got != want:
            problems.append(f"listing {listing['id']}: database {got[:2]}... JSON {want[:2]}...")
        u = listing.get("unknown")
        got_u = unknowns.get(listing["id"])
        if (u is None) != (got_u is None) or (u and {k: got_u[k] for k in u} != u):
            problems.append(f"listing {listing['id']} unknown: database {got_u}, JSON {u}")

    if doc["tree"] is not None:
        expected_tables.add("tree")
        got = rows(db, "SELECT * FROM tree ORDER BY position")
        stack, want = [], []
        for i, n in enumerate(doc["tree"]):
            while stack and stack[-1][0] >= n["depth"]:
                stack.pop()
            want.append(dict(n, position=i + 1, parent=stack[-1][1] if stack else None))
            stack.append((n["depth"], i + 1))
        if got != want:
            problems.append(f"tree: database {got[:3]}... JSON {want[:3]}...")
    if doc["malformed"] is not None:
        expected_tables.add("malformed")
        got = [r["line"] for r in rows(db, "SELECT line FROM malformed ORDER BY position")]
        if got != doc["malformed"]:
            problems.append(f"malformed: database {got[:3]}... JSON {doc['malformed'][:3]}...")

    if tables(db) != expected_tables:
        problems.append(f"tables: {sorted(tables(db))}, expected {sorted(expected_tables)}")
    for table in tables(db):
        problems += types_match(db, table)
    return problems


def dump(path):
    """Every table's rows, the clock's columns aside."""
    with sqlite3.connect(path) as db:
        out = {}
        for table in sorted(tables(db)):
            found = rows(db, f'SELECT * FROM "{table}"')
            for r in found:
                r.pop("local_date", None)
                r.pop("running_seconds", None)
                r.pop("running_time", None)
            out[table] = found
        return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tallyweb", required=True)
    ap.add_argument("--source", required=True)
    opts = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tallyweb-db-")
    failed = 0
    for n, args in enumerate(database_sets(opts.source)):
        path = os.path.join(work, f"report-{n}.db")
        text_path = os.path.join(work, f"report-{n}-text.db")
        try:
            doc = json.loads(run(opts.tallyweb, args + ["-js", "-sq", path]))
            with sqlite3.connect(path) as db:
                problems = compare(doc, db)
            run(opts.tallyweb, args + ["-sq", text_path])
            if dump(text_path) != dump(path):
                problems.append("the text report's run wrote another database than the -js run")
        except (RuntimeError, ValueError, KeyError, sqlite3.Error, subprocess.TimeoutExpired) as e:
            problems = [f"{type(e).__name__}: {e}"]
        shown = " ".join(os.path.basename(a) for a in args)
        print(f"{'ok' if not problems else 'FAILED'}: {shown}: the database holds the JSON figures")
        for p in problems[:6]:
            print(f"    {p}")
        failed += bool(problems)
    leftovers = [f for f in os.listdir(work) if not f.endswith(".db")]
    if leftovers:
        print(f"FAILED: temporary files left beside the databases: {leftovers}")
        failed += 1
    print(f"{failed} failed" if failed else "all passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
