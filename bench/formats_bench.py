#!/usr/bin/env python3
"""Times the readers of the log formats end to end, side by side in one run.

One generated combined log (bench/genlog.py --combined --era 20xx) is
written five ways with the same traffic: as it is, with nginx's
$request_time $upstream_response_time appended, as nginx escape=json JSON
lines, as Caddy's JSON access log and as Traefik's. Within each
repetition, in turn:

  tallyweb -Mc                          the combined log
  tallyweb -Mc (--old-bin)              the same with another build
  tallyweb -Mf nginx_timing -tt (--old-bin)  the nginx log with another build
  tallyweb -Mf '<combined string>'      the same log
  tallyweb -Mf nginx_timing             the log with the two timing fields
  tallyweb -Mf nginx_timing -tt         the same, with the times taken
  tallyweb -Mf nginx_json               the JSON lines
  tallyweb -Mf caddy_json               Caddy's
  tallyweb -Mf traefik_json             Traefik's
  goaccess --log-format=...             each with its own format string

Every run reports the default statistics plus -a -b (tallyweb) or the
HTML report to /dev/null (goaccess). Prints the median wall time of each,
lines per second and the ratio to tallyweb -Mc.

  python3 bench/formats_bench.py --bin build/tallyweb [--old-bin OLD/tallyweb]
                                 [--lines 2000000] [--reps 5] [--cores 0] [--no-goaccess]

--cores pins every command to those processors (taskset -c): with one,
tallyweb reads on one thread as GoAccess does.
"""
import argparse
import datetime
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


def caddy_line(n, host, request, status, size, referrer, agent, when):
    method, target, proto = request.split(" ")
    headers = {"User-Agent": [agent]}
    if referrer != "-":
        headers["Referer"] = [referrer]
    obj = {"level": "info", "ts": when.timestamp(), "logger": "http.log.access",
           "msg": "handled request",
           "request": {"remote_ip": host, "remote_port": str(40000 + n % 20000), "client_ip": host,
                       "proto": proto, "method": method, "host": "www.example.com", "uri": target,
                       "headers": headers},
           "bytes_read": 0, "user_id": "", "duration": (n % 1000) / 1e5,
           "size": 0 if size == "-" else int(size), "status": int(status),
           "resp_headers": {"Server": ["Caddy"], "Content-Type": ["text/html; charset=utf-8"]}}
    return json.dumps(obj, separators=(",", ":"))


def traefik_line(n, host, request, status, size, referrer, agent, when):
    method, target, proto = request.split(" ")
    utc = when.astimezone(datetime.timezone.utc)
    obj = {"ClientAddr": "%s:%d" % (host, 40000 + n % 20000), "ClientHost": host,
           "ClientPort": str(40000 + n % 20000), "ClientUsername": "-",
           "DownstreamContentSize": 0 if size == "-" else int(size),
           "DownstreamStatus": int(status), "Duration": 1000 * (n % 100000),
           "OriginContentSize": 0 if size == "-" else int(size), "OriginDuration": 900 * (n % 100000),
           "OriginStatus": int(status), "Overhead": 100 * (n % 100000),
           "RequestAddr": "www.example.com", "RequestContentSize": 0, "RequestCount": n,
           "RequestHost": "www.example.com", "RequestMethod": method, "RequestPath": target,
           "RequestPort": "-", "RequestProtocol": proto, "RequestScheme": "https",
           "RetryAttempts": 0, "RouterName": "web@docker", "ServiceAddr": "172.21.0.3:8080",
           "ServiceName": "web@docker", "ServiceURL": "http://172.21.0.3:8080",
           "StartLocal": when.isoformat(), "StartUTC": utc.strftime("%Y-%m-%dT%H:%M:%S.%fZ"),
           "entryPointName": "https", "level": "info", "msg": "",
           "request_Referer": referrer, "request_User-Agent": agent,
           "time": when.isoformat()}
    return json.dumps(obj, separators=(",", ":"))


def make_logs(base, lines):
    combined = base + ".combined.log"
    timing = base + ".timing.log"
    jsonl = base + ".jsonl"
    caddy = base + ".caddy.jsonl"
    traefik = base + ".traefik.jsonl"
    if not os.path.exists(combined):
        subprocess.run([sys.executable, os.path.join(HERE, "genlog.py"), "-n", str(lines),
                        "--combined", "--era", "20xx", "-o", combined], check=True)
    if not all(os.path.exists(p) for p in (timing, jsonl, caddy, traefik)):
        # Written in writes of 1 MiB, as genlog.py writes the combined log:
        # a file written a few KiB at a time sits in the page cache in small
        # pages, which the kernel copies out to a reader more slowly (2 to
        # 3 times the kernel's time on the nginx log), and the readers are
        # compared, not the page cache.
        big = 1 << 20
        with open(combined, "rb") as src, open(timing, "wb", buffering=big) as t, \
                open(jsonl, "w", buffering=big) as j, open(caddy, "w", buffering=big) as c, \
                open(traefik, "w", buffering=big) as f:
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
                    parsed = True
                except (ValueError, KeyError, IndexError):
                    j.write('{"broken":' + json.dumps(text) + "}\n")
                    parsed = False
                # Caddy and Traefik log every request with its method,
                # target and protocol apart: a line of another shape is
                # written as a broken object.
                try:
                    if not parsed:
                        raise ValueError(text)
                    when = datetime.datetime.strptime(stamp, "%d/%b/%Y:%H:%M:%S %z")
                    fields = (n, host, request, status, size, referrer, agent, when)
                    c.write(caddy_line(*fields) + "\n")
                    f.write(traefik_line(*fields) + "\n")
                except ValueError:
                    c.write('{"broken":' + json.dumps(text) + "}\n")
                    f.write('{"broken":' + json.dumps(text) + "}\n")
    return combined, timing, jsonl, caddy, traefik


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lines", type=int, default=2_000_000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--base", default="/tmp/tallyweb-formats")
    ap.add_argument("--cores", help="pin every command to these processors (taskset -c)")
    ap.add_argument("--old-bin", help="another build, whose -Mc and nginx_timing -tt run beside "
                    "this one's")
    ap.add_argument("--no-goaccess", action="store_true", help="leave GoAccess out")
    a = ap.parse_args()
    combined, timing, jsonl, caddy, traefik = make_logs("%s-%d" % (a.base, a.lines), a.lines)
    tw = os.path.abspath(a.bin)
    cmds = {"tallyweb -Mc": [tw, "-Mc", "-a", "-b", "-l", combined]}
    if a.old_bin:
        old = os.path.abspath(a.old_bin)
        cmds["tallyweb -Mc (old build)"] = [old, "-Mc", "-a", "-b", "-l", combined]
        cmds["nginx_timing -tt (old build)"] = [old, "-Mf", "nginx_timing", "-tt", "-a", "-b",
                                                "-l", timing]
    cmds.update({
        "tallyweb -Mf combined string": [tw, "-Mf", COMBINED, "-a", "-b", "-l", combined],
        "tallyweb -Mf nginx_timing": [tw, "-Mf", "nginx_timing", "-a", "-b", "-l", timing],
        "tallyweb -Mf nginx_timing -tt": [tw, "-Mf", "nginx_timing", "-tt", "-a", "-b", "-l",
                                          timing],
        "tallyweb -Mf nginx_json": [tw, "-Mf", "nginx_json", "-a", "-b", "-l", jsonl],
        "tallyweb -Mf caddy_json": [tw, "-Mf", "caddy_json", "-a", "-b", "-l", caddy],
        "tallyweb -Mf traefik_json": [tw, "-Mf", "traefik_json", "-a", "-b", "-l", traefik],
    })
    if shutil.which("goaccess") and not a.no_goaccess:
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
        cmds["goaccess Caddy"] = ["goaccess", "-o", "/dev/null", "--log-format=CADDY", caddy]
        cmds["goaccess Traefik JSON"] = [
            "goaccess", "-o", "/dev/null", "--date-format=%Y-%m-%d", "--time-format=%T",
            '--log-format={"ClientHost": "%h", "DownstreamContentSize": "%b", '
            '"DownstreamStatus": "%s", "Duration": "%n", "RequestHost": "%v", '
            '"RequestMethod": "%m", "RequestPath": "%U", "RequestProtocol": "%H", '
            '"StartUTC": "%dT%t.%^", "request_Referer": "%R", "request_User-Agent": "%u"}',
            traefik]
    if a.cores:
        cmds = {k: ["taskset", "-c", a.cores] + c for k, c in cmds.items()}
    subprocess.run(["cat", combined, timing, jsonl, caddy, traefik], stdout=subprocess.DEVNULL)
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
    if a.old_bin:
        print("nginx_timing -tt x -Mc of the same build: %.3f (old build %.3f)" % (
            statistics.median(walls["tallyweb -Mf nginx_timing -tt"]) / base,
            statistics.median(walls["nginx_timing -tt (old build)"]) /
            statistics.median(walls["tallyweb -Mc (old build)"])))


if __name__ == "__main__":
    main()
