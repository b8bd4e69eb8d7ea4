#!/usr/bin/env python3
"""Time and peak memory of tallyweb on logs built to be costly, each beside
an ordinary twin.

    python3 bench/hostile.py --bin build/tallyweb [--lines 100000] [--case flood deep]

flood: request paths whose hashes under the fixed hash the tables once used
(the C++ library's std::hash of a string: 64-bit MurmurHash2 of libstdc++,
folded to 32 bits) put them all in the first 1/16 of the slot table, so that
with linear probing every new path walks one long cluster. The twin has as
many distinct paths of the same length with no such choice. Run: -M -r -b.

deep: every request path has a first segment of its own followed by /a/a/a...
up to the request limit of 499 characters, so each line holds about 250
directory prefixes. The twin has the same line lengths with a path of two
segments. Run: -M -dt -b.

Prints figures only (wall time, peak resident size, log size and the ratio
of peak to log size); it asserts nothing.
"""
import argparse
import os
import subprocess
import sys
import time

MASK64 = (1 << 64) - 1
MUL = (0xC6A4A793 << 32) + 0x5BD1E995
SEED = 0xC70F6907  # libstdc++'s seed of std::hash for strings


def shift_mix(v):
    return v ^ (v >> 47)


def old_hash(key: bytes) -> int:
    """std::hash<std::string_view> of libstdc++ on a 64-bit system."""
    n = len(key)
    h = SEED ^ ((n * MUL) & MASK64)
    aligned = n & ~7
    for i in range(0, aligned, 8):
        data = (shift_mix((int.from_bytes(key[i:i + 8], "little") * MUL) & MASK64) * MUL) & MASK64
        h = ((h ^ data) * MUL) & MASK64
    if n & 7:
        h = ((h ^ int.from_bytes(key[aligned:], "little")) * MUL) & MASK64
    h = (shift_mix(h) * MUL) & MASK64
    return shift_mix(h)


def old_slot_bits(key: bytes) -> int:
    h = old_hash(key)
    return (h ^ (h >> 32)) & 0xFFFFFFFF


# The reimplementation must agree with the library (figures printed by a
# small C++ program of std::hash<std::string_view>).
assert old_hash(b"/flood/000000000000.html") == 0xCDA77B871BC427C2
assert old_hash(b"abc") == 0x32D82BF8ED3DBA39
assert old_hash(b"") == 0x553E93901E462A6E


def clf_line(i, path):
    return ('h%d.example.com - - [%02d/Jul/1995:%02d:%02d:%02d -0400] "GET %s HTTP/1.0" 200 %d\n'
            % (i % 5000, 1 + i % 28, i // 3600 % 24, i // 60 % 60, i % 60, path, 100 + i % 900))


def flood_paths(count):
    """`count` distinct paths whose old slot bits below 2^18 are under 2^14:
    one cluster in every table of up to 2^18 slots."""
    paths, candidate = [], 0
    while len(paths) < count:
        key = b"/flood/%012x.html" % candidate
        candidate += 1
        if old_slot_bits(key) & 0x3FFFF < 0x4000:
            paths.append(key.decode())
    return paths


def write_log(path, lines):
    if os.path.exists(path):
        return path
    with open(path + ".part", "w") as out:
        out.writelines(lines)
    os.replace(path + ".part", path)
    return path


def flood_logs(lines):
    flood = "/tmp/tallyweb-hostile-flood-%d.log" % lines
    twin = "/tmp/tallyweb-hostile-flood-twin-%d.log" % lines
    if not os.path.exists(flood):
        write_log(flood, (clf_line(i, p) for i, p in enumerate(flood_paths(lines))))
    write_log(twin, (clf_line(i, "/plain/%012x.html" % (i * 7919)) for i in range(lines)))
    return flood, twin


def deep_logs(lines):
    deep = "/tmp/tallyweb-hostile-deep-%d.log" % lines
    twin = "/tmp/tallyweb-hostile-deep-twin-%d.log" % lines

    def deep_path(i):
        head = "/u%07d" % i
        return head + "/a" * ((499 - len(head)) // 2)

    def twin_path(i):
        head = "/u%07d/" % i
        return head + "b" * (len(deep_path(i)) - len(head))

    write_log(deep, (clf_line(i, deep_path(i)) for i in range(lines)))
    write_log(twin, (clf_line(i, twin_path(i)) for i in range(lines)))
    return deep, twin


def timed(binary, args, log):
    memfile = "/tmp/tallyweb-hostile-time.txt"
    t0 = time.perf_counter()
    with open(os.devnull, "wb") as null:
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", memfile, binary, *args,
                                  "-l", log], stdout=null, stderr=null)
    wall = time.perf_counter() - t0
    with open(memfile) as f:
        kb = [int(x) for x in f.read().split() if x.isdigit()]
    return wall, (kb[-1] if kb else 0) / 1024.0, status


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default="build/tallyweb")
    ap.add_argument("--lines", type=int, default=100000)
    ap.add_argument("--case", nargs="+", default=["flood", "deep"], choices=["flood", "deep"])
    a = ap.parse_args()
    print("| case | run | log MB | wall s | peak MB | peak / log |")
    print("|---|---|---:|---:|---:|---:|")
    for case in a.case:
        logs, args = (flood_logs(a.lines), ["-M", "-r", "-b"]) if case == "flood" else \
                     (deep_logs(a.lines), ["-M", "-dt", "-b"])
        for name, log in zip((case, case + " twin"), logs):
            wall, peak, status = timed(a.bin, args, log)
            size = os.path.getsize(log) / 1048576.0
            note = "" if status == 0 else " (status %d)" % status
            print("| %s | %s | %.1f | %.2f | %.1f | %.1f |%s"
                  % (name, " ".join(args), size, wall, peak, peak / size, note))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
