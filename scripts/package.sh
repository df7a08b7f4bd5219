#!/usr/bin/env bash
# Builds the Debian package from the release preset: build/release/package/orvalis_*.deb.
# With --check (the test command) it also installs the package on this machine, runs the
# installed programs, validates the desktop entry and the metainfo, compares the man pages with
# --help, and has lintian report no error. The package is removed again afterwards unless it was
# installed before the check.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac
scripts/deps.sh

# Dates in the package are the last commit's, so the same sources give the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
# Only what the package holds is built: installing must not first build the tests and benchmarks.
cmake --preset release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build --preset release -j"$(nproc)" --target orvalis orvalis-cli orvalis-sim orvalis-install-data
rm -f build/release/package/*.deb
(cd build/release && cpack --config CPackConfig.cmake)
debs=(build/release/package/*.deb)
deb="$PWD/${debs[0]}"
echo "Package: $deb"
[ "$check" = 1 ] || exit 0

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
app_id=$(sed -n 's/^ORVALIS_APP_ID:STRING=//p' build/release/CMakeCache.txt)
installed_before=0
dpkg-query -W -f='${Status}' orvalis 2>/dev/null | grep -q "install ok installed" && installed_before=1
remove() { [ "$installed_before" = 1 ] || $SUDO dpkg -r orvalis >/dev/null; }
trap remove EXIT
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --allow-downgrades "$deb" >/dev/null

fail() { echo "package check: $*" >&2; exit 1; }
echo "Checking the installed package"
version=$(QT_QPA_PLATFORM=offscreen /usr/bin/orvalis --version) || fail "orvalis --version failed"
[ "$version" = "Orvalis $(dpkg-query -W -f='${Version}' orvalis | sed 's/-[^-]*$//')" ] ||
  fail "orvalis --version says '$version'"
/usr/bin/orvalis-cli --help >/dev/null || fail "orvalis-cli --help failed"
/usr/bin/orvalis-sim --help >/dev/null || fail "orvalis-sim --help failed"
desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "the desktop entry is invalid"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" || fail "the metainfo is invalid"
[ -f /usr/share/doc/orvalis/Readme.txt ] || fail "no readme where \"View Readme.txt\" looks"
if command -v update-mime-database >/dev/null; then
  [ -f /usr/share/mime/application/x-touchstone-s1p.xml ] || fail "the Touchstone MIME types are not registered"
fi

# Every option that --help names is described in the man page.
man_text() { zcat "/usr/share/man/man1/$1.1.gz" | sed 's/\\-/-/g'; }
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
check_man() {  # program, help text
  local page
  page=$(man_text "$1")
  for o in $(options <<<"$2"); do
    grep -q -- "$o" <<<"$page" || fail "man page of $1 does not describe $o"
  done
}
check_man orvalis "$(/usr/bin/orvalis --help)"
check_man orvalis-sim "$(/usr/bin/orvalis-sim --help)"
cli_help=$(/usr/bin/orvalis-cli --help)
for c in $(sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' <<<"$cli_help"); do
  grep -q "^\.B $c " <(man_text orvalis-cli) || fail "man page of orvalis-cli does not describe the command $c"
  check_man orvalis-cli "$(/usr/bin/orvalis-cli "$c" --help)"
done

# Warnings are fine; an error fails the check.
lintian --fail-on error "$deb" || fail "lintian reports errors"
echo "package check: $(basename "$deb") installs, runs and validates"
