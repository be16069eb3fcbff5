#!/usr/bin/env bash
# Runs the fuzz harnesses for a while each and reports what they did.
#
#   fuzz/run.sh SECONDS [NAMES...]     e.g. fuzz/run.sh 600 ini receive
#
# NAMES are harnesses without "_fuzz" (all five when none is given); they run one after
# the other, each at low priority (nice). Each starts from a scratch copy of its corpus
# (fuzz/corpus/<name>/ is never written): new inputs go into
# $FUZZ_BUILD_DIR/fuzz-scratch/<name>/, crashes, hangs and leaks into
# $FUZZ_BUILD_DIR/fuzz-findings/ and the full log into $FUZZ_BUILD_DIR/fuzz-logs/<name>.log.
# The harnesses come from $FUZZ_BUILD_DIR (default build-fuzz), built beforehand:
#   cmake --build build-fuzz --target ini_fuzz ...
# Extra libFuzzer options may be given in FUZZ_OPTIONS (e.g. "-max_len=8192").
# Prints, per harness: executions, libFuzzer's final cov: and ft:, executions per second,
# and the number of findings; the exit status is 1 when a harness found something.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [NAMES...]   (names: ini evaluator translation nc_line receive mazatrol)" >&2
  exit 2
fi
SECONDS_EACH=$1
shift
NAMES=("$@")
[ ${#NAMES[@]} -gt 0 ] || NAMES=(ini evaluator translation nc_line receive mazatrol)

BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
FINDINGS="$BUILD/fuzz-findings"
LOGS="$BUILD/fuzz-logs"
mkdir -p "$FINDINGS" "$LOGS"
# The harnesses' own temporary folders go here and are removed at the end, also those a
# crashed harness left behind.
SANDBOXES=$(mktemp -d "${TMPDIR:-/tmp}/lathmere-fuzz-run.XXXXXX")
[ -d /dev/shm ] && [ -w /dev/shm ] && SANDBOXES=$(rmdir "$SANDBOXES" && mktemp -d /dev/shm/lathmere-fuzz-run.XXXXXX)
trap 'rm -rf "$SANDBOXES"' EXIT

status=0
results=()
for name in "${NAMES[@]}"; do
  harness="$BUILD/fuzz/${name}_fuzz"
  corpus="fuzz/corpus/$name"
  if [ ! -x "$harness" ] || [ ! -d "$corpus" ]; then
    echo "$name: no harness $harness or no corpus $corpus" >&2
    exit 2
  fi
  scratch="$BUILD/fuzz-scratch/$name"
  mkdir -p "$scratch"
  cp -n "$corpus"/* "$scratch"/ 2>/dev/null || true
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=("-dict=fuzz/dict/$name.dict")
  log="$LOGS/$name.log"
  before=$(find "$FINDINGS" -name "$name-*" | sort)
  echo "== $name: ${SECONDS_EACH}s on $scratch (log $log)"
  # shellcheck disable=SC2086
  LATHMERE_FUZZ_TMPDIR="$SANDBOXES" nice -n 10 "$harness" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$FINDINGS/$name-" "${dict[@]}" ${FUZZ_OPTIONS:-} \
    "$scratch" >"$log" 2>&1 || status=1
  after=$(find "$FINDINGS" -name "$name-*" | sort)
  new=$(comm -13 <(echo "$before") <(echo "$after") | sed '/^$/d')
  found=$(sed '/^$/d' <<<"$new" | wc -l)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED|pulse|NEW|REDUCE)' "$log" | tail -1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log" | tail -1)
  rss=$(sed -nE 's/^stat::peak_rss_mb: *([0-9]+)/\1/p' "$log" | tail -1)
  results+=("$(printf '%-12s %12s %8s %8s %8s %8s %8s' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${rate:-?}" \
    "${rss:-?}" "$found")")
  if [ "$found" -gt 0 ]; then
    echo "   findings:"; sed 's/^/   /' <<<"$new"
    grep -m3 -E 'ERROR|SUMMARY|runtime error|_fuzz: ' "$log" | sed 's/^/   /' || true
  fi
done

echo
printf '%-12s %12s %8s %8s %8s %8s %8s\n' harness executions cov ft exec/s rss_mb findings
for r in "${results[@]}"; do echo "$r"; done
exit $status
