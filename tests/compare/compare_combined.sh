#!/usr/bin/env bash
# Runs two tallyweb binaries over every log of tests/data (and the logs of
# EXTRA_LOG_DIR, a generated combined log and a log of every method, status
# and damage) in the combined format (-Mc) with many option sets, and
# compares standard output, standard error, the exit status, the error log
# and the tally files byte for byte. The report's local date and running
# time lines (and the error log's "run on" line) name the clock, so only
# those are filtered (see compare_lib.sh for faketime, which makes the
# tally files' stamps agree too).
#   bash tests/compare/compare_combined.sh OLD_BINARY NEW_BINARY [EXTRA_LOG_DIR]
# shellcheck source=tests/compare/compare_lib.sh
source "$(dirname "$0")/compare_lib.sh" "$@"

mapfile -t logs < <(find "$here/tests/data" "$here/examples" -name '*.log' -type f | sort)
[ -n "$extra" ] && logs+=("$extra"/*.log)
gen=$here/bench/genlog.py
python3 "$gen" -n 20000 --seed 11 --era 20xx --combined --bad-rate 0.01 -o "$work/gen-combined.log" \
  >/dev/null
logs+=("$work/gen-combined.log")
# Every method, status and the damage a combined log meets: methods inside
# paths, escaped quotes, fields cut short, unquoted text after the agent,
# requests of "-" and "", tabs, carriage returns, long hosts and requests.
python3 - "$work/methods.log" <<'PY'
import sys
lines = []
stamp = "[22/Dec/2026:10:%02d:%02d +0000]"
methods = ["GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "CONNECT", "TRACE",
           "PROPFIND", "get", "X-CUSTOM", "-", ""]
for i, m in enumerate(methods):
    for status in ["200", "204", "301", "404", "408", "500", "-", "99", "600", "2000"]:
        t = stamp % (i % 60, len(lines) % 60)
        lines.append('192.0.2.%d - - %s "%s /p%d HTTP/1.1" %s 10 "-" "agent %d"' %
                     (i, t, m, i, status, i))
t = stamp % (1, 1)
odd = [
    '192.0.2.1 - - %s "PUT /GET/x HTTP/1.1" 200 5 "-" "-"',
    '192.0.2.1 - - %s "GET /a\\"b HTTP/1.1" 200 5 "r\\"x" "a\\\\"',
    '192.0.2.1 - - %s "GET /a HTTP/1.1" 200 5 "-" "-" 0.004 0.003',
    '192.0.2.1 - - %s "GET /a HTTP/1.1" 200 5 "-" "-" "extra" "more"',
    '192.0.2.1 - - %s "GET /a HTTP/1.1" 200 5 "-"',
    '192.0.2.1 - - %s "GET /a HTTP/1.1" 200 5 "-" "cut',
    '192.0.2.1 - - %s "GET /a HTTP/1.1" 200 5',
    '192.0.2.1 - - %s "GET /a HTTP/1.1" 200 - "-" "-"',
    '192.0.2.1 - - %s "GET /a?q=1 HTTP/1.1" 200 5 "-" "-"\r',
    '192.0.2.1\t-\t-\t%s\t"GET /tab HTTP/1.1"\t200\t5\t"-"\t"-"',
    '192.0.2.1 - - %s "GET / HTTP/1.1" 200 5 "-""-"',
    '192.0.2.1 - - %s "-" 408 0 "-" "-"',
    '192.0.2.1 - - %s "" 400 0 "-" "-"',
    '192.0.2.1 - - %s "\\x16\\x03\\x01" 400 0 "-" "-"',
    'www.example.com:443 192.0.2.1 - - %s "GET /v HTTP/1.1" 200 5 "-" "-"',
    '- - - %s "GET /a HTTP/1.1" 200 5 "-" "-"',
    ('h' * 120) + ' - - %s "GET /long HTTP/1.1" 200 5 "-" "-"',
    '192.0.2.1 - - %s "GET /' + 'x' * 700 + ' HTTP/1.1" 200 5 "-" "-"',
    '192.0.2.1 - - [99/Foo/2026:10:00:00 +0000] "GET /a HTTP/1.1" 200 5 "-" "-"%s',
    '192.0.2.1 - - [22/Dec/2026:10:00] "GET /a HTTP/1.1" 200 5 "-" "-"%s',
    '0.0.0.0 - - %s "GET /a HTTP/1.1" 200 5 "-" "-"',
    '192.0.2.1 - - %s "GET /a HTTP/1.1" 2xx 5 "-" "-"',
]
for o in odd:
    lines.append(o % t if "%s" in o else o)
lines.append("")
lines.append("not a log line at all")
open(sys.argv[1], "wb").write(("\n".join(lines) + "\n").encode("latin-1"))
PY
logs+=("$work/methods.log")

optsets=(
  "" "-a" "-a -b" "-a -b -e" "-a -ht" "-a -b -ht -e" "-js -a" "-hd -a" "-sq @DB@ -a" "-c" "-sc"
  "-rr -ua -sc" "-r -f -b" "-t 3 -a" "-vi -a" "-sb -a" "-ob -a" "-nf -fr" "-br -os -dv -cr"
  "-sv x.* -a" "-sx *.org -a" "-xf -f" "-tt -r" "-vh -a" "-sa 192.* -a" "-sr /a* -r"
  "-sd 12/*/26 -a" "-a -e @ERRLOG@" "-Tw @TALLY@ -a -b"
)


for log in "${logs[@]}"; do
  for o in "${optsets[@]}"; do
    # shellcheck disable=SC2086
    compare -Mc $o -l "$log"
  done
  STDIN_LOG=$log compare -Mc -a -b -i
done
echo "compare_combined: $count comparisons over ${#logs[@]} logs, $fail differ"
[ "$fail" -eq 0 ]
