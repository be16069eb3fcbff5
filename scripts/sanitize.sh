#!/usr/bin/env bash
# The checking build: everything under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang), then the whole test suite and the fuzz corpus replay on it.
#
# Every process the tests start (lathmere, lathmere-sim, the test programs themselves)
# inherits the sanitizer options below and writes what it finds to its own file in
# $BUILD/sanitizer-logs; a file there fails the run even when the test that started the
# process passed (a child's exit status is not always looked at). The fault tests preload a
# small library of their own before the sanitizer's runtime: the link-order check is off.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${SANITIZE_BUILD_DIR:-build-sanitize}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLATHMERE_FUZZ=ON -DLATHMERE_BUILD_BENCH=OFF -DLATHMERE_WERROR=ON ${SANITIZE_CMAKE_FLAGS:-}
cmake --build "$BUILD"

LOGS="$PWD/$BUILD/sanitizer-logs"
rm -rf "$LOGS" && mkdir -p "$LOGS"
export ASAN_OPTIONS="log_path=$LOGS/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0:verify_asan_link_order=0:suppressions=$PWD/scripts/asan.supp"
export UBSAN_OPTIONS="log_path=$LOGS/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

status=0
# The Debian package is checked on the release build (make test), not on this one.
(cd "$BUILD" && ctest --output-on-failure --timeout 900 -j2 -LE packaging) || status=$?

shopt -s nullglob
found=("$LOGS"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "Sanitizer reports (${#found[@]} files in $LOGS):"
  for f in "${found[@]}"; do echo "== $f"; head -60 "$f"; done
  status=1
fi
exit $status
