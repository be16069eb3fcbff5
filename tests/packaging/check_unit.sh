#!/usr/bin/env bash
# The service unit passes `systemd-analyze verify` with nothing to say: unknown keys,
# wrong values and a program that is not there are all reported by it.
# Usage: check_unit.sh UNIT_FILE LATHMERE_BINARY
set -euo pipefail
unit=$1
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Verified against the program just built: /usr/bin/lathmere exists only once installed.
sed "s|/usr/bin/lathmere|$binary|g" "$unit" > "$work/lathmere.service"
grep -q '^Type=notify$' "$work/lathmere.service"
out=$(systemd-analyze verify --man=no "$work/lathmere.service" 2>&1) || {
  echo "$out"
  exit 1
}
if [ -n "$out" ]; then
  echo "systemd-analyze verify reported:"
  echo "$out"
  exit 1
fi
echo "unit verified"
