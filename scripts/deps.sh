#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config locales
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  libopenblas-dev liblapack-dev libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core
  dpkg-dev
)
# The SPICE netlist test checks the netlist with ngspice's AC analysis (skipped without it).
packages+=(ngspice)
# The package check of the test command (scripts/package.sh --check).
if [ "${ORVALIS_SKIP_PACKAGE:-0}" != 1 ]; then packages+=(desktop-file-utils appstream lintian); fi
if [ "${ORVALIS_WITH_X:-0}" = 1 ]; then packages+=(xvfb xauth x11-utils imagemagick); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# A locale whose decimal separator is ',' lets the tests prove that files still use '.'.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if command -v localedef >/dev/null; then
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null || echo "note: could not generate de_DE.UTF-8; locale tests will skip"
  fi
fi
