#!/usr/bin/env bash
# Runs the machine fuzzer of a build tree: first every reproducer in fuzz/regressions (each must
# now pass), then fuzzing for the given number of seconds from the seed corpus. New inputs go to
# <build>/corpus, findings to <build>/artifacts; the checked-in corpus is only read.
#   fuzz/run.sh <build dir> <seconds>
set -uo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
fuzzer="$build/tarsk_fuzz"
mkdir -p "$build/corpus" "$build/artifacts"

failed=0
shopt -s nullglob
for input in "$here"/regressions/*; do
  case "$input" in *.md) continue ;; esac
  if ! "$fuzzer" "$input" >"$build/regression.log" 2>&1; then
    echo "fuzz: regression $(basename "$input") still fails:"
    grep -E "tarsk_fuzz:|ERROR|runtime error|SUMMARY" "$build/regression.log" | head -5
    failed=1
  fi
done

echo "fuzz: ${seconds}s from $(ls "$here/corpus" | wc -l) seeds"
if ! "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/corpus" "$here/corpus" \
    2>"$build/fuzz.log"; then
  echo "fuzz: finding; input in $build/artifacts:"
  ls -1 "$build/artifacts"
  grep -E "tarsk_fuzz:|ERROR|runtime error|SUMMARY" "$build/fuzz.log" | head -10
  exit 1
fi
grep -E "^Done|stat::number_of_executed_units|cov:" "$build/fuzz.log" | tail -2
exit $failed
