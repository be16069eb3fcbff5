#!/usr/bin/env bash
# Builds the Debian package from the build folder with CPack and checks it: its files
# against the expected list, its dependencies, lintian without errors, and the packaged
# programs run.
# Usage: check_package.sh BUILD_DIR EXPECTED_FILES_LIST
set -euo pipefail
build=$1
expected=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(ls "$work"/lathmere_*.deb)

# Files (not folders) in the package, sorted.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort > "$work/files"
if ! diff -u "$expected" "$work/files"; then
  echo "the package's files differ from $expected (- expected, + packaged)"
  exit 1
fi

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6serialport6 libqt6core6 libsystemd0 adduser; do
  if ! grep -q "\b$dep\b" <<<"$depends"; then
    echo "Depends lacks $dep: $depends"
    exit 1
  fi
done

# lintian: errors fail; warnings are shown.
lintian_out=$(lintian --allow-root "$deb" 2>&1 || true)
echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
  echo "lintian reported errors"
  exit 1
fi

# The packaged (stripped) programs run.
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/lathmere" --help | grep -q -- '--check-ports'
"$work/root/usr/bin/lathmere-sim" --help >/dev/null
echo "package checked: $(wc -l < "$work/files") files"
