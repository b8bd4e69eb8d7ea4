#!/usr/bin/env python3
"""Times the readers of the log formats end to end, side by side in one run.

One generated combined log (bench/genlog.py --combined --era 20xx) is
written three ways with the same traffic: as it is, with nginx's
$request_time $upstream_response_time appended, and as nginx escape=json
JSON lines. Within each repetition, in turn:

  tallyweb -Mc                          the combined log
  tallyweb -Mf '<combined string>'      the same log
  tallyweb -Mf nginx_timing             the log with the two timing fields
  tallyweb -Mf nginx_json               the JSON lines
  goaccess --log-format=...             each of the three with its own format string

Every run reports the default statistics plus -a -b (tallyweb) or the
HTML report to /dev/null (goaccess). Prints the median wall time of each,
lines per second and the ratio to tallyweb -Mc.

  python3 bench/formats_bench.py --bin build/tallyweb [--lines 2000000] [--reps 5] [--cores 0]

--cores pins every command to those processors (taskset -c): with one,
tallyweb reads on one thread as GoAccess does.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COMBINED = '%h %l %u %t "%r" %>s %b "%{Referer}i" "%{User-Agent}i"'
MONTHS = {m: i + 1 for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])}


def make_logs(base, lines):
    combined = base + ".combined.log"
    timing = base + ".timing.log"
    jsonl = base + ".jsonl"
    if not os.path.exists(combined):
        subprocess.run([sys.executable, os.path.join(HERE, "genlog.py"), "-n", str(lines),
                        "--combined", "--era", "20xx", "-o", combined], check=True)
    if not os.path.exists(timing) or not os.path.exists(jsonl):
        with open(combined, "rb") as src, open(timing, "wb") as t, open(jsonl, "w") as j:
            for n, raw in enumerate(src):
                line = raw.rstrip(b"\n")
                # The two timing fields, from the line's number: fixed, so
                # every run reads the same log.
                t.write(line + b" %d.%03d %d.%03d\n" % (n % 3, n % 1000, n % 2, n % 997))
                text = line.decode("latin-1")
                try:
                    host, rest = text.split(" ", 1)
                    stamp = rest[rest.index("[") + 1:rest.index("]")]
                    q1 = rest.index('"')
                    q2 = rest.index('"', q1 + 1)
                    request = rest[q1 + 1:q2]
                    status, size = rest[q2 + 2:].split(" ", 2)[:2]
                    quoted = rest[q2 + 1:].split('"')
                    referrer = quoted[1] if len(quoted) > 1 else "-"
                    agent = quoted[3] if len(quoted) > 3 else "-"
                    day, mon, rest_t = stamp.split("/", 2)
                    year, clock = rest_t.split(":", 1)
                    iso = "%s-%02d-%sT%s+00:00" % (year, MONTHS[mon], day, clock.split(" ")[0])
                    obj = {"time_iso8601": iso, "remote_addr": host, "request": request,
                           "status": status, "body_bytes_sent": size, "http_referer": referrer,
                           "http_user_agent": agent, "request_time": "0.%03d" % (n % 1000)}
                    j.write(json.dumps(obj, separators=(",", ":")) + "\n")
                except (ValueError, KeyError, IndexError):
                    j.write('{"broken":' + json.dumps(text) + "}\n")
    return combined, timing, jsonl


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lines", type=int, default=2_000_000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--base", default="/tmp/tallyweb-formats")
    ap.add_argument("--cores", help="pin every command to these processors (taskset -c)")
    a = ap.parse_args()
    combined, timing, jsonl = make_logs("%s-%d" % (a.base, a.lines), a.lines)
    tw = os.path.abspath(a.bin)
    cmds = {
        "tallyweb -Mc": [tw, "-Mc", "-a", "-b", "-l", combined],
        "tallyweb -Mf combined string": [tw, "-Mf", COMBINED, "-a", "-b", "-l", combined],
        "tallyweb -Mf nginx_timing": [tw, "-Mf", "nginx_timing", "-a", "-b", "-l", timing],
        "tallyweb -Mf nginx_json": [tw, "-Mf", "nginx_json", "-a", "-b", "-l", jsonl],
    }
    if shutil.which("goaccess"):
        g = ["goaccess", "-o", "/dev/null", "--date-format=%d/%b/%Y", "--time-format=%T"]
        cmds["goaccess combined"] = g + ["--log-format=COMBINED", combined]
        cmds["goaccess nginx timing"] = g + [
            '--log-format=%h %^[%d:%t %^] "%r" %s %b "%R" "%u" %T %^', timing]
        cmds["goaccess JSON"] = ["goaccess", "-o", "/dev/null", "--date-format=%Y-%m-%d",
                                 "--time-format=%T",
                                 '--log-format={"time_iso8601": "%dT%t+%^", "remote_addr": "%h", '
                                 '"request": "%r", "status": "%s", "body_bytes_sent": "%b", '
                                 '"http_referer": "%R", "http_user_agent": "%u", '
                                 '"request_time": "%T"}', jsonl]
    if a.cores:
        cmds = {k: ["taskset", "-c", a.cores] + c for k, c in cmds.items()}
    subprocess.run(["cat", combined, timing, jsonl], stdout=subprocess.DEVNULL)
    walls = {k: [] for k in cmds}
    for _ in range(a.reps):
        for k, cmd in cmds.items():
            start = time.perf_counter()
            done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            walls[k].append(time.perf_counter() - start)
            if done.returncode != 0:
                print("%s: status %d: %s" % (k, done.returncode, done.stderr.decode()[:200]))
    lines = a.lines
    base = statistics.median(walls["tallyweb -Mc"])
    print("%d lines a log, %d repetitions, median wall time%s" %
          (lines, a.reps, ", on processors " + a.cores if a.cores else ""))
    print("%-30s %9s %14s %9s" % ("command", "seconds", "lines/s", "x -Mc"))
    for k, w in walls.items():
        m = statistics.median(w)
        print("%-30s %9.3f %14.0f %9.2f" % (k, m, lines / m, m / base))


if __name__ == "__main__":
    main()
