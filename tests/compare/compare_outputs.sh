#!/usr/bin/env bash
# Runs two tallyweb binaries over the same logs and option sets and compares
# standard output, standard error, the exit status and any error log file
# byte for byte. The report's local date and running time lines (and the
# error log's "run on" line) name the clock, so only those are filtered.
#   bash tests/compare/compare_outputs.sh OLD_BINARY NEW_BINARY [EXTRA_LOG_DIR]
# shellcheck source=tests/compare/compare_lib.sh
source "$(dirname "$0")/compare_lib.sh" "$@"

# Small logs go through every format; large ones (real and generated) through
# the common logfile format and one native format.
logs=("$here"/examples/sample-*.log "$here"/tests/data/*.log)
big=()
[ -d "$here/tests/data/real" ] && big+=("$here"/tests/data/real/*.log)
[ -n "$extra" ] && big+=("$extra"/*.log)
gen=$here/bench/genlog.py
if [ -f "$gen" ]; then
  python3 "$gen" -n 20000 --seed 7 --bad-rate 0.01 -o "$work/gen.log" >/dev/null
  python3 "$gen" -n 5000 --seed 3 --era 20xx --combined -o "$work/gen-combined.log" >/dev/null
  big+=("$work/gen.log" "$work/gen-combined.log")
fi
# A damaged log: shuffled lines, cut lines, binary bytes, NULs, a long line.
python3 - "$here/examples/sample-common.log" "$work/damaged.log" <<'PY'
import random, sys
random.seed(5)
lines = open(sys.argv[1], 'rb').read().split(b'\n')
random.shuffle(lines)
out = []
for i, l in enumerate(lines):
    if i % 7 == 0: l = l[:len(l) // 2]
    if i % 11 == 0: l = l.replace(b' ', b'\x00', 1)
    if i % 13 == 0: l = bytes(random.randrange(256) for _ in range(40))
    out.append(l)
out.insert(5, b'x' * 3000)
open(sys.argv[2], 'wb').write(b'\n'.join(out))
PY
logs+=("$work/damaged.log")
: >"$work/empty.log"

formats=(-C -N -P -G -A -O -M)
optsets=(
  "" "-a" "-a -b" "-a -e" "-a -b -ht" "-a -ht -e" "-c" "-c -ht" "-t 5 -a" "-t -1 -f" "-t 3 -r -b"
  "-f" "-fa" "-fd" "-fb" "-r" "-ra" "-rd" "-rb" "-rf" "-dn" "-da" "-dd" "-db" "-du" "-dt" "-dt -b"
  "-dn -dl 3" "-da -dl 0 -df $here/examples/domain_codes.txt" "-m -w -ds -d -hs -h" "-m -b -ht"
  "-h -hs -b" "-e" "-sd 07/*/95 -a" "-sh 10-14 -a" "-sw Mon-Fri -a" "-sw Sat -d"
  "-ss edu -a" "-sa com,net -f" "-sp gif -r" "-sr html -r -dt" "-ss *.gov -sa * -da"
  "-a -dr" "-a -dr /nonexistent -b" "-a -dr $here/examples -b" "-ip -f" "-p -a"
)
bad=("-z" "-q" "-l" "-t" "-sd" "-sd 13/45/99" "-sh 25" "-sw Funday" "-sd xx -a" "-df /nonexistent -a"
     "-e /nonexistent/dir/err.log -a" "-l /nonexistent.log" "-l /" "-l $work/empty.log" "x" "-" "--help")


all_logs=("${logs[@]}" "${big[@]}")
for log in "${all_logs[@]}"; do
  fmts=("${formats[@]}")
  case " ${big[*]} " in *" $log "*) fmts=(-M -N) ;; esac
  for fmt in "${fmts[@]}"; do
    for o in "${optsets[@]}"; do
      # shellcheck disable=SC2086
      compare $fmt $o -l "$log"
    done
    compare $fmt -a -e @ERRLOG@ -l "$log"
  done
  STDIN_LOG=$log compare -M -a -b -i
done
for b in "${bad[@]}"; do
  # shellcheck disable=SC2086
  compare $b
  # shellcheck disable=SC2086
  compare -M $b -l "$here/examples/sample-common.log"
done
echo "compare_outputs: $count comparisons, $fail differ"
[ "$fail" -eq 0 ]
