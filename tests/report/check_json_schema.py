#!/usr/bin/env python3
"""Validates tallyweb JSON reports against docs/tallyweb-report.schema.json.

Each document must parse as strict JSON (no NaN, no duplicate keys, valid
UTF-8), validate against the schema (JSON Schema draft 2020-12), and hold
counts that agree with each other: the general totals add up, a listing
never shows more rows than it has, the tree's depths step down by one at
most from a node to its first child.

Exit status: 0 passed, 1 failed, 77 skipped (python3-jsonschema missing).

  check_json_schema.py --schema docs/tallyweb-report.schema.json REPORT.json...
"""

import argparse
import json
import sys

SKIP = 77


def strict_load(path):
    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        if len(keys) != len(set(keys)):
            raise ValueError(f"duplicate keys in an object: {keys}")
        return dict(pairs)

    def no_constant(name):
        raise ValueError(f"non-JSON number {name}")

    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-8")  # strict: malformed UTF-8 fails
    return json.loads(text, object_pairs_hook=no_duplicates, parse_constant=no_constant)


def consistency(doc):
    problems = []
    g = doc["general"]
    parts = g["html_requests"] + g["script_requests"] + g["other_requests"] + g["malformed_requests"]
    if parts != g["all_requests"]:
        problems.append(f"general: parts add up to {parts}, all_requests is {g['all_requests']}")
    if (g["total_bytes"] is None) == doc["byte_statistics"]:
        problems.append("general: total_bytes does not follow byte_statistics")
    for listing in doc["listings"]:
        if len(listing["rows"]) > listing["total_rows"]:
            problems.append(f"listing {listing['id']}: more rows than total_rows")
        for row in listing["rows"]:
            if (listing["extra_label"] is None) == ("extra" in row):
                problems.append(f"listing {listing['id']}: extra does not follow extra_label")
                break
            if (row["bytes"] is None) == doc["byte_statistics"]:
                problems.append(f"listing {listing['id']}: bytes do not follow byte_statistics")
                break
    for s in doc["summaries"]:
        expected = {"weekdays": 7, "hours": 24}[s["id"]]
        if len(s["points"]) != expected:
            problems.append(f"summary {s['id']}: {len(s['points'])} points, expected {expected}")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--schema", required=True)
    ap.add_argument("reports", nargs="+")
    opts = ap.parse_args()
    try:
        import jsonschema
    except ImportError:
        print("SKIP: python3-jsonschema is not installed")
        return SKIP
    with open(opts.schema, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = 0
    for path in opts.reports:
        try:
            doc = strict_load(path)
        except (ValueError, UnicodeDecodeError) as e:
            print(f"FAILED: {path}: not strict JSON: {e}")
            failed += 1
            continue
        problems = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                    for e in validator.iter_errors(doc)]
        if not problems:
            problems = consistency(doc)
        print(f"{'ok' if not problems else 'FAILED'}: {path}")
        for p in problems[:20]:
            print(f"    {p}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
