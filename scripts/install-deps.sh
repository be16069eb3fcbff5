#!/usr/bin/env bash
# Installs every Debian package Lathmere needs to build, run and test.
# Safe to run again: when everything is present it returns in about a second.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-serialport-dev qt6-httpserver-dev qt6-websockets-dev qt6-svg-dev
  liblua5.4-dev libquazip1-qt6-dev
  libsystemd-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  socat ser2net dbus curl poppler-utils
  python3 python3-openpyxl
  python3-jsonschema chromium chromium-driver python3-selenium
  clang libclang-rt-14-dev
  dpkg-dev lintian
  libglib2.0-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
