#!/usr/bin/env python3
"""Counts a combined log's visitors, not-found and failing requests and
its malformed lines' split, straight from the definitions, to check the
program's figures against (python3 tools/count_log_figures.py LOG...).

A line is read whole when it has a host, a bracketed stamp with a date, a
quoted request holding GET, HEAD or POST (the methods the common format
reads), a status of 100 to 599 and a byte count, then closed quoted fields;
the first two are the referrer and the agent. A request is its path, up to
a '?'. A visitor is one
address (lower-cased) with one user agent on one day, over the lines read
whole whatever their status; a request's visitors are those among its lines
answered 200 to 299 (the entries the request report counts), the root "/"
named as the request report names it, "/index.html"."""
import collections
import json
import re
import sys

LINE = re.compile(r'^(\S+) \S+ \S+ \[(\d\d)/(\w{3})/(\d{4}):[^\]]*\] "((?:[^"\\]|\\.)*)" '
                  r'(\d{3}) (\d+|-)(?: "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)")?((?: +"(?:[^"\\]|\\.)*")*)$')


def figures(path):
    visitors = set()
    by_day = collections.Counter()
    not_found = collections.Counter()
    failing = collections.Counter()
    refused = collections.Counter()
    page_visitors = collections.defaultdict(set)
    lines = unreadable = 0
    with open(path, "rb") as f:
        for raw in f:
            lines += 1
            line = raw.decode("latin-1").rstrip("\r\n")
            m = LINE.match(line)
            if (not m or not 100 <= int(m.group(6)) <= 599
                    or not any(w in line for w in ("GET", "HEAD", "POST"))):
                unreadable += 1
                continue
            host, day, month, year, request, status = m.group(1, 2, 3, 4, 5, 6)
            status = int(status)
            agent = m.group(9) or ""
            date = f"{day}/{month}/{year}"
            key = (host.lower(), agent, date)
            if key not in visitors:
                visitors.add(key)
                by_day[date] += 1
            words = request.split(" ")
            path_ = (words[1] if len(words) > 1 else request).split("?")[0]
            if status == 404:
                not_found[path_] += 1
            if status == 403 or 500 <= status <= 599:
                failing[f"{status} {path_}"] += 1
            if not 200 <= status <= 299:
                refused[f"{status // 100}xx"] += 1
            else:
                page_visitors["/index.html" if path_ == "/" else path_].add(key)
    return {"lines": lines, "visitors": len(visitors), "visitors_by_day": dict(by_day),
            "not_found_requests": sum(not_found.values()), "not_found_distinct": len(not_found),
            "failing_requests": sum(failing.values()), "failing_distinct": len(failing),
            "unreadable_at_most": unreadable,
            "page_visitors": {p: len(v) for p, v in sorted(page_visitors.items())}, "refused": dict(sorted(refused.items()))}


if __name__ == "__main__":
    for p in sys.argv[1:]:
        print(p, json.dumps(figures(p), sort_keys=True))
