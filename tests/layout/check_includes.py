#!/usr/bin/env python3
"""Fails when an include of src/ runs against the layering of the folders.

Each folder may include its own files and those of the folders below it:

    app                  (main, driver, options, the run context)
    read     report      (peers: neither includes the other)
    tables
    parse
    time
    util                 (includes nothing of the project)

Usage: check_includes.py SRC_DIR
"""
import pathlib
import re
import sys

RANK = {"util": 0, "time": 1, "parse": 2, "tables": 3, "read": 4, "report": 4, "store": 4, "app": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    src = pathlib.Path(sys.argv[1])
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            problems.append(f"{path}: folder {folder!r} has no place in the layering")
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if "/" not in target:
                continue  # the generated build_config.h
            to = target.split("/")[0]
            if to not in RANK:
                problems.append(f"{path}:{number}: includes {target} outside the layering")
            elif to != folder and RANK[to] >= RANK[folder]:
                problems.append(f"{path}:{number}: {folder}/ includes {target} (a back arrow)")
    for p in problems:
        print(p)
    print(f"check_includes: {len(problems)} back arrows")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
