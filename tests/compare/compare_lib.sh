# What the scripts beside this one share, sourced by them with their
# arguments (OLD_BINARY NEW_BINARY [EXTRA_LOG_DIR]): old, new, extra, here
# (the source tree) and work (a folder removed at the end); run_one runs
# a binary in a folder of its own; compare runs both binaries with the
# same arguments (@ERRLOG@, @TALLY@ and @DB@ name a file in each run's
# folder) and counts the comparisons and those that differ (count, fail).
# With faketime installed (apt-get install faketime) every run starts at
# the same instant and its clock runs slow, so that the tally files'
# stamps and the documents' running times agree too.
set -uo pipefail
old=$(realpath "$1")  # runs happen in other folders
new=$(realpath "$2")
extra=${3:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=0
fail=0
clock=()
command -v faketime >/dev/null && clock=(faketime -f '@2027-01-03 08:00:00 x0.001')
run_one() {  # run_one BINARY OUTDIR ARGS...
  local bin=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && "${clock[@]}" "$bin" "$@" >out 2>err <"${STDIN_LOG:-/dev/null}"; echo $? >status)
  for f in out err; do
    sed -E '/Local date|^Running time: |^tallyweb [0-9.]+ : |"generated"|generated_at/d' \
      "$dir/$f" >"$dir/$f.f"
  done
  if [ -f "$dir/errlog" ]; then sed -E '/ run on /d' "$dir/errlog" >"$dir/errlog.f"; fi
  if [ -f "$dir/db" ]; then sqlite3 "$dir/db" .dump 2>/dev/null | grep -v -i 'run_on\|generated' \
    >"$dir/db.f"; fi
}
compare() {  # compare ARGS...
  rm -rf "$work/a" "$work/b"
  local args=("$@") a_args=() b_args=() x y
  for x in "${args[@]}"; do
    y=${x//@ERRLOG@/$work/a/errlog}
    y=${y//@TALLY@/$work/a/tally}
    a_args+=("${y//@DB@/$work/a/db}")
    y=${x//@ERRLOG@/$work/b/errlog}
    y=${y//@TALLY@/$work/b/tally}
    b_args+=("${y//@DB@/$work/b/db}")
  done
  run_one "$old" "$work/a" "${a_args[@]}"
  run_one "$new" "$work/b" "${b_args[@]}"
  count=$((count + 1))
  local f
  for f in out.f err.f status errlog.f tally db.f; do
    if [ -f "$work/a/$f" ] || [ -f "$work/b/$f" ]; then
      if ! cmp -s "$work/a/$f" "$work/b/$f"; then
        fail=$((fail + 1))
        echo "DIFFERS ($f): ${args[*]}"
        diff <(cat -v "$work/a/$f") <(cat -v "$work/b/$f") | head -5
        return
      fi
    fi
  done
  # A tally file written by each build: each reads both back alike.
  if [ -f "$work/a/tally" ]; then
    cp "$work/a/tally" "$work/tally"
    rm -rf "$work/a" "$work/b"
    run_one "$old" "$work/a" -Mc -a -b -Tr "$work/tally"
    run_one "$new" "$work/b" -Mc -a -b -Tr "$work/tally"
    count=$((count + 1))
    for f in out.f err.f status; do
      if ! cmp -s "$work/a/$f" "$work/b/$f"; then
        fail=$((fail + 1))
        echo "DIFFERS ($f): -Mc -a -b -Tr (tally of ${args[*]})"
        return
      fi
    done
  fi
}
