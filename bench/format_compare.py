#!/usr/bin/env python3
"""Time the format readers side by side, in one run, on the same traffic.

    python3 bench/format_compare.py --bin build/tallyweb [--lines 1000000] [--reps 3]
                                    [--log FILE] [--keep]

Makes a combined log with bench/genlog.py (--combined --era 20xx, cached as
/tmp/tallyweb-formats-N.log), then writes the same requests in three more
forms beside it:
  nginx timing   nginx's combined with $request_time $upstream_response_time
  JSON lines     nginx's log_format escape=json, its variables as the keys
  W3C            an IIS extended log (#Fields: date time c-ip cs-method ...)
and times, within each repetition and in turn:
  wc -l                      on each form: reading the file and finding newlines
  tallyweb -Mc               the combined parser, the base of every ratio
  tallyweb -Mf "FORMAT"      a format string of the combined format, and of
                             nginx's combined with the two timing fields
  tallyweb -Mf NAME          the JSON-lines and W3C presets by name
  tallyweb -Ma               the automatic choice, on each form
  goaccess                   with its own --log-format, --date-format and
                             --time-format for each form, JSON report to a file
A case whose option the binary refuses (a non-zero exit on a small sample of
its log) is skipped and named as such; the other cases run. The argument
lists of the tallyweb cases can be changed with --mf-json and --mf-w3c.
Each figure is the median over the repetitions of the wall time and of the
ratio to the same repetition's `tallyweb -Mc`, so that a noisy machine moves
both sides alike. For GoAccess the lines it took as valid are shown, read
from its JSON report, so that a format it does not read is not mistaken for
a fast one.
"""
import argparse
import json
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENLOG = os.path.join(HERE, "genlog.py")

COMBINED_APACHE = '%h %l %u %t "%r" %>s %b "%{Referer}i" "%{User-Agent}i"'
NGINX_TIMING = ('$remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent '
                '"$http_referer" "$http_user_agent" $request_time $upstream_response_time')
W3C_FIELDS = ("date time c-ip cs-username cs-method cs-uri-stem cs-uri-query sc-status sc-bytes "
              "time-taken cs-version cs(User-Agent) cs(Referer)")
MONTHS = {m: i + 1 for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])}

# GoAccess's own description of each form.
GOACCESS = {
    "combined": ["--log-format=COMBINED"],
    "nginx timing": ['--log-format=%h %^[%d:%t %^] "%r" %s %b "%R" "%u" %T %^',
                     "--date-format=%d/%b/%Y", "--time-format=%T"],
    "JSON lines": ['--log-format={"time_local":"%d:%t %^","remote_addr":"%h","remote_user":"%e",'
                   '"request":"%r","status":"%s","body_bytes_sent":"%b","request_time":"%T",'
                   '"upstream_response_time":"%^","http_referer":"%R","http_user_agent":"%u"}',
                   "--date-format=%d/%b/%Y", "--time-format=%T"],
    "W3C": ["--log-format=%d %t %h %e %m %U %q %s %b %L %H %u %R",
            "--date-format=%Y-%m-%d", "--time-format=%T"],
}


def split_combined(line):
    """The fields of a combined line as genlog writes it, or None."""
    try:
        host, ident, user, rest = line.split(" ", 3)
        close = rest.index("] ")
        stamp = rest[1:close]
        rest = rest[close + 2:]
        if not rest.startswith('"'):
            return None
        end = rest.index('" ', 1)
        request = rest[1:end]
        status, size, rest = rest[end + 2:].split(" ", 2)
        referrer, _, agent = rest.strip()[1:-1].partition('" "')
        return host, ident, user, stamp, request, status, size, referrer, agent
    except ValueError:
        return None


def json_string(text):
    return json.dumps(text, ensure_ascii=False)


def w3c_text(text):
    """A field as IIS writes it: '-' for none, a blank as '+'."""
    return text.replace(" ", "+") if text and text != "-" else "-"


def convert(combined, forms):
    """Writes the nginx-timing, JSON-lines and W3C forms of a combined log.
    Lines genlog made malformed are carried over as they are (nginx), or as
    a line that is none of the form (JSON, W3C), so that every form has as
    many lines as the combined log."""
    rng = random.Random(27)
    with open(combined, encoding="utf-8", errors="surrogateescape") as src, \
            open(forms["nginx timing"] + ".part", "w", encoding="utf-8", errors="surrogateescape") as ng, \
            open(forms["JSON lines"] + ".part", "w", encoding="utf-8", errors="surrogateescape") as js, \
            open(forms["W3C"] + ".part", "w", encoding="utf-8", errors="surrogateescape") as w3:
        w3.write("#Software: Microsoft Internet Information Services 10.0\n#Version: 1.0\n")
        w3.write("#Fields: %s\n" % W3C_FIELDS)
        for line in src:
            line = line.rstrip("\n")
            f = split_combined(line)
            if f is None:
                ng.write(line + "\n")
                js.write(line + "\n")
                w3.write(line + "\n")
                continue
            host, ident, user, stamp, request, status, size, referrer, agent = f
            took = rng.lognormvariate(-4.0, 1.2)
            upstream = took * 0.8
            ng.write('%s - %s [%s] "%s" %s %s "%s" "%s" %.3f %.3f\n' % (
                host, user, stamp, request, status, size, referrer, agent, took, upstream))
            js.write('{"time_local":%s,"remote_addr":%s,"remote_user":%s,"request":%s,'
                     '"status":"%s","body_bytes_sent":"%s","request_time":"%.3f",'
                     '"upstream_response_time":"%.3f","http_referer":%s,"http_user_agent":%s}\n' % (
                         json_string(stamp), json_string(host), json_string("" if user == "-" else user),
                         json_string(request), status, "0" if size == "-" else size, took, upstream,
                         json_string(referrer), json_string(agent)))
            # 05/Jan/2026:00:26:38 +0000 -> 2026-01-05 00:26:38
            day, month, rest = stamp.split("/", 2)
            year, clock = rest.split(" ")[0].split(":", 1)
            parts = request.split(" ")
            method, target, protocol = (parts + ["-", "-", "-"])[:3] if len(parts) <= 3 else ("-", "-", "-")
            stem, _, query = target.partition("?")
            w3.write("%s-%02d-%s %s %s %s %s %s %s %s %s %d %s %s %s\n" % (
                year, MONTHS.get(month, 1), day, clock, host, w3c_text(user), method, w3c_text(stem),
                w3c_text(query), status, "0" if size == "-" else size, int(took * 1000),
                w3c_text(protocol), w3c_text(agent), w3c_text(referrer)))
    for path in forms.values():
        os.replace(path + ".part", path)


def run(cmd, stdout=None):
    """Wall seconds and exit status of one command; its output is dropped."""
    t0 = time.perf_counter()
    with open(os.devnull, "wb") as null:
        status = subprocess.call(cmd, stdout=stdout or null, stderr=null)
    return time.perf_counter() - t0, status


def refused(cmd, sample):
    """The first line of what the command says when it refuses to read
    `sample` in place of its log, or None when it reads it."""
    probe = [sample if c == "@LOG@" else c for c in cmd]
    p = subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode == 0:
        return None
    said = p.stderr.decode("utf-8", "replace").strip().splitlines()
    return "exit %d%s" % (p.returncode, (": " + said[0][:60]) if said else "")


def goaccess_valid(report):
    try:
        with open(report) as f:
            general = json.load(f).get("general", {})
        return general.get("valid_requests"), general.get("failed_requests")
    except (OSError, ValueError):
        return None, None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="the tallyweb binary")
    ap.add_argument("--lines", type=int, default=1_000_000)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--log", help="a combined log to use instead of the generated one")
    ap.add_argument("--mf-json", default="-Mf nginx_json", help="tallyweb's arguments for the JSON lines")
    ap.add_argument("--mf-w3c", default="-Mf w3c", help="tallyweb's arguments for the W3C log")
    ap.add_argument("--keep", action="store_true", help="keep the converted logs beside the combined one")
    a = ap.parse_args()

    combined = a.log or "/tmp/tallyweb-formats-%d.log" % a.lines
    if not os.path.exists(combined):
        subprocess.run([sys.executable, GENLOG, "-n", str(a.lines), "--combined", "--era", "20xx",
                        "--seed", "27", "-o", combined + ".part"], check=True)
        os.replace(combined + ".part", combined)
    base = os.path.splitext(combined)[0]
    forms = {"combined": combined, "nginx timing": base + ".nginx-timing.log",
             "JSON lines": base + ".jsonl", "W3C": base + ".w3c.log"}
    if any(not os.path.exists(p) or os.path.getmtime(p) < os.path.getmtime(combined)
           for p in forms.values()):
        convert(combined, {k: v for k, v in forms.items() if k != "combined"})

    out = tempfile.mkdtemp(prefix="tallyweb-formats-")
    samples = {}
    for form, path in forms.items():
        samples[form] = os.path.join(out, "sample-" + form.replace(" ", "-"))
        with open(path, "rb") as src, open(samples[form], "wb") as dst:
            for i, line in enumerate(src):
                if i == 2000:
                    break
                dst.write(line)

    tw = os.path.abspath(a.bin)
    # (name, form, command with @LOG@ for the log)
    cases = [("tallyweb -Mc", "combined", [tw, "-Mc", "-l", "@LOG@"]),
             ("tallyweb -Mf combined string", "combined", [tw, "-Mf", COMBINED_APACHE, "-l", "@LOG@"]),
             ("tallyweb -Mf nginx timing string", "nginx timing", [tw, "-Mf", NGINX_TIMING, "-l", "@LOG@"]),
             ("tallyweb " + a.mf_json, "JSON lines", [tw] + shlex.split(a.mf_json) + ["-l", "@LOG@"]),
             ("tallyweb " + a.mf_w3c, "W3C", [tw] + shlex.split(a.mf_w3c) + ["-l", "@LOG@"])]
    for form in forms:
        cases.append(("tallyweb -Ma (%s)" % form, form, [tw, "-Ma", "-l", "@LOG@"]))
    goaccess = shutil.which("goaccess")
    reports = {}
    if goaccess:
        for form in forms:
            reports[form] = os.path.join(out, "goaccess-%s.json" % form.replace(" ", "-"))
            cases.append(("goaccess (%s)" % form, form,
                          [goaccess, "@LOG@", "--no-global-config", "-o", reports[form]] + GOACCESS[form]))
    for form in forms:
        cases.append(("wc -l (%s)" % form, form, ["wc", "-l", "@LOG@"]))

    skipped = {}
    for name, form, cmd in cases:
        why = refused(cmd, samples[form])
        if why is not None:
            skipped[name] = why
    runnable = [c for c in cases if c[0] not in skipped]
    if "tallyweb -Mc" in skipped:
        sys.exit("tallyweb -Mc does not run: %s" % skipped["tallyweb -Mc"])

    for path in forms.values():  # page cache warm-up
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)
    walls = {c[0]: [] for c in runnable}
    ratios = {c[0]: [] for c in runnable}
    for _ in range(a.reps):
        times = {}
        for name, form, cmd in runnable:
            wall, status = run([forms[form] if c == "@LOG@" else c for c in cmd])
            times[name] = wall
            if status != 0:
                print("%s exited with status %d" % (name, status))
        for name in times:
            walls[name].append(times[name])
            ratios[name].append(times[name] / times["tallyweb -Mc"])

    lines = sum(1 for _ in open(combined, "rb"))
    print("log: %s, %d lines; %d repetitions; medians" % (combined, lines, a.reps))
    print("sizes: " + ", ".join("%s %.0f MB" % (f, os.path.getsize(p) / 1e6) for f, p in forms.items()))
    print("%-36s %-13s %9s %11s %8s  %s" % ("command", "form", "wall s", "lines/s", "x -Mc", "notes"))
    for name, form, _ in cases:
        note = ""
        if name.startswith("goaccess") and name not in skipped:
            valid, failed = goaccess_valid(reports[form])
            note = "valid %s, failed %s" % (valid, failed)
        if name in skipped:
            print("%-36s %-13s %9s %11s %8s  skipped (%s)" % (name, form, "-", "-", "-", skipped[name]))
            continue
        w = statistics.median(walls[name])
        print("%-36s %-13s %9.3f %11.0f %8.2f  %s" % (name, form, w, lines / w,
                                                      statistics.median(ratios[name]), note))
    if a.keep:
        print("converted logs: " + ", ".join(p for f, p in forms.items() if f != "combined"))
    else:
        for form, path in forms.items():
            if form != "combined":
                os.remove(path)
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
