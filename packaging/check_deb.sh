#!/usr/bin/env bash
# Builds the Debian package with CPack, checks what it holds (the program,
# the Dask driver, both manual pages, the sample logs, the README and the
# pages it links to, the copyright file, the fields of dpkg -I), installs it
# with dpkg -i, runs the installed program on the shipped sample logs and
# the driver, checks the documentation link, shows the installed manual
# pages, and removes the package again. The package comes from an existing
# release tree (configured with -DCMAKE_INSTALL_PREFIX=/usr and built), not
# from a build of its own. Needs root (dpkg -i) and dpkg-deb and man; exits
# 77 when they are missing. Leaves the package in the tree.
#   bash packaging/check_deb.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "check_deb: SKIP: dpkg -i needs root"
  exit 77
fi
if ! command -v man >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "check_deb: SKIP: needs man and dpkg-deb (.ci/run installs them)"
  exit 77
fi

build=${1:-build}
if [ "$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")" != /usr ] ||
   [ "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")" != Release ]; then
  echo "check_deb: $build is not a release tree with the prefix /usr" >&2
  exit 1
fi
rm -f "$build"/tallyweb_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tallyweb_*.deb)
echo "check_deb: built $deb"
dpkg-deb --field "$deb"

passed=0
failed=0
check() {  # check NAME COMMAND...: runs the command, counts the result
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
has() { grep -qx "./$1" <<<"$contents"; }
check "package holds the program" has usr/bin/tallyweb
check "package holds the manual page" has usr/share/man/man1/tallyweb.1.gz
check "package holds the sample logs" has usr/share/doc/tallyweb/examples/sample-common.log
check "package holds the domain code file" has usr/share/tallyweb/domain_codes.txt
check "package holds the JSON schema" has usr/share/tallyweb/tallyweb-report.schema.json
check "package holds the Dask driver" has usr/bin/tallyweb-dask
depends=$(dpkg-deb --field "$deb" Depends)
check "package depends on libc6, libre2-9, libsimdjson14, libsodium23, libstdc++6, libyaml-cpp0.7 and uap-core only ($depends)" \
  bash -c '[ "$(sed -E "s/ *\([^)]*\)//g; s/, */\n/g" <<<"$1" | sort | tr "\n" " ")" = "libc6 libre2-9 libsimdjson14 libsodium23 libstdc++6 libyaml-cpp0.7 uap-core " ]' _ "$depends"
check "package holds the crawler table" has usr/share/tallyweb/crawlers.tsv
check "package holds the showcase sample" has usr/share/doc/tallyweb/examples/showcase-combined.log
check "package holds the Dask driver's manual page" has usr/share/man/man1/tallyweb-dask.1.gz
check "package holds the README (the documentation link)" has usr/share/doc/tallyweb/README.md
check "package holds the pages the README links to" \
  bash -c 'for f in tallyweb-dask.md tally-format.md dashboard.png; do grep -qx "./usr/share/doc/tallyweb/docs/$f" <<<"$1" || exit 1; done' _ "$contents"
check "package holds the copyright file" has usr/share/doc/tallyweb/copyright
recommends=$(dpkg-deb --field "$deb" Recommends)
check "package recommends python3-distributed ($recommends)" bash -c '[ "$1" = python3-distributed ]' _ "$recommends"
description=$(dpkg-deb --field "$deb" Description)
check "the description names the combined format, gzip, bzip2, xz, zstd, the dashboard and JSON" \
  bash -c 'for w in "combined log" gzip bzip2 xz zstd dashboard JSON; do grep -q "$w" <<<"$1" || { echo "no $w"; exit 1; }; done' _ "$description"

# A package left over from an interrupted run goes first.
if dpkg -s tallyweb >/dev/null 2>&1; then
  dpkg -r tallyweb >/dev/null
fi
trap 'dpkg -r tallyweb >/dev/null 2>&1 || true' EXIT
check "dpkg -i installs the package" dpkg -i "$deb"

# A machine whose dpkg leaves out documentation (path-exclude) still gets
# the program; the manual and samples are then read from the package itself.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
sample=/usr/share/doc/tallyweb/examples/sample-common.log
[ -f "$sample" ] || sample="$unpacked$sample"
manual=/usr/share/man/man1/tallyweb.1.gz
[ -f "$manual" ] || manual="$unpacked$manual"
dask_manual=/usr/share/man/man1/tallyweb-dask.1.gz
[ -f "$dask_manual" ] || dask_manual="$unpacked$dask_manual"
showcase=/usr/share/doc/tallyweb/examples/showcase-combined.log
[ -f "$showcase" ] || showcase="$unpacked$showcase"
copyright=/usr/share/doc/tallyweb/copyright
[ -f "$copyright" ] || copyright="$unpacked$copyright"
link=file:///usr/share/doc/tallyweb/README.md
readme=/usr/share/doc/tallyweb/README.md
[ -f "$readme" ] || readme="$unpacked$readme"

check "the installed program is on the PATH" bash -c '[ "$(command -v tallyweb)" = /usr/bin/tallyweb ]'
check "tallyweb -M -a -b runs on the shipped sample" \
  bash -c 'out=$(tallyweb -M -a -b -l "$1") && grep -q "^HTTP Server Tree Report$" <<<"$out" &&
           grep -q "^Total unique hosts: [1-9][0-9]*$" <<<"$out"' _ "$sample"
check "tallyweb -M -a -e -ht writes a whole page" \
  bash -c 'tallyweb -M -a -e -ht -l "$1" | tail -n 1 | grep -qx "</body>"' _ "$sample"
check "the installed domain code file names the domains" \
  bash -c 'tallyweb -M -da -df /usr/share/tallyweb/domain_codes.txt -l "$1" |
           grep -q " : Germany (.de)$"' _ "$sample"
check "the installed program reports its tally file as the log itself" \
  bash -c 't=$(mktemp) && tallyweb -M -a -b -l "$1" -Tw "$t" >/dev/null &&
           diff <(tallyweb -M -a -b -Tr "$t" | grep -v "^Local date\|^Running time") \
                <(tallyweb -M -a -b -l "$1" | grep -v "^Local date\|^Running time") >/dev/null;
           s=$?; rm -f "$t"; exit $s' _ "$sample"
check "tallyweb -z ends with status 255" bash -c 'tallyweb -z >/dev/null; [ $? -eq 255 ]'
check "man -l shows the installed manual page" \
  bash -c 'MANPAGER=cat MANWIDTH=80 man -l "$1" 2>&1 | grep -q "^CAVEATS$"' _ "$manual"
check "the manual names the installed domain code file" \
  bash -c 'zcat "$1" | grep -q "^\.I /usr/share/tallyweb/domain_codes.txt$"' _ "$manual"
check "the usage text's docs line links to the installed README" \
  bash -c 'tallyweb -z | tail -n 1 | grep -qxF "   docs: $1" && [ -s "$2" ]' _ "$link" "$readme"
check "the HTML footer and the manual link to the installed README" \
  bash -c 'tallyweb -M -ht -l "$1" | grep -qF "<a href=\"$2\">" && zcat "$3" | grep -qxF "$2"' _ "$sample" "$link" "$manual"
check "the README's summary of the installed showcase sample" \
  bash -c 'out=$(tallyweb -Mc -b -fa -ra -da -rr -ua -sc -t 10 -l "$1") &&
           grep -qx "Total number of all requests/errors: 3043" <<<"$out" &&
           grep -qx "HTTP Server Status Code Statistics" <<<"$out" && [ "$(wc -l <<<"$out")" -le 150 ]' _ "$showcase"
check "the dashboard of the installed showcase sample is a whole page" \
  bash -c 'tallyweb -Mc -a -b -t 10 -hd -l "$1" | tail -n 1 | grep -qx "</html>"' _ "$showcase"
check "the copyright file is in Debian's machine-readable format" \
  bash -c 'head -n 1 "$1" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
           grep -qx "Files: \*" "$1" && grep -q "^License: ." "$1" && grep -q "LICENSE file" "$1"' _ "$copyright"
check "the installed Dask driver is on the PATH and prints its options" \
  bash -c '[ "$(command -v tallyweb-dask)" = /usr/bin/tallyweb-dask ] && tallyweb-dask --help | grep -q -- "--merge-fanin"'
check "man -l shows the installed manual page of the Dask driver" \
  bash -c 'MANPAGER=cat MANWIDTH=80 man -l "$1" 2>&1 | grep -q "^OPTIONS$"' _ "$dask_manual"
if /usr/bin/python3 -c 'import distributed' 2>/dev/null; then
  check "the installed Dask driver reports the showcase sample as tallyweb does" \
    bash -c 'diff <(tallyweb-dask --workers 2 "$1" -- -Mc -a | grep -v "^Local date\|^Running time") \
                  <(tallyweb -Mc -a -l "$1" | grep -v "^Local date\|^Running time") >/dev/null' _ "$showcase"
else
  echo "check_deb: no python3-distributed here: the installed Dask driver is not run"
fi
rm -rf "$unpacked"

check "dpkg -r removes the package" dpkg -r tallyweb
trap - EXIT
check "the program and the Dask driver are gone after removal" \
  bash -c '! [ -e /usr/bin/tallyweb ] && ! [ -e /usr/bin/tallyweb-dask ]'

echo "check_deb: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
