#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the fuzzers of a build tree side by side: tarsk_fuzz (the machine through the host's
# interface) and tarsk_fuzz_readers (the song, preset and MIDI readers). Each first runs every
# reproducer of its regressions folder (each must now pass), then fuzzes for the given number of
# seconds from its seed corpus. New inputs go to <build>/<name>/corpus, findings to
# <build>/<name>/artifacts; the checked-in corpora are only read.
#   fuzz/run.sh <build dir> <seconds>
set -uo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)

# fuzz_one <name> <seed corpus> <regressions>: prints its report to <build>/<name>/report.
fuzz_one() {
  local name=$1 seeds=$2 regressions=$3
  local fuzzer="$build/$name" out="$build/$name.run"
  mkdir -p "$out/corpus" "$out/artifacts"
  local failed=0
  : >"$out/report"
  for input in "$regressions"/*; do
    case "$input" in *.md) continue ;; esac
    if ! "$fuzzer" "$input" >"$out/regression.log" 2>&1; then
      echo "fuzz: $name: regression $(basename "$input") still fails:" >>"$out/report"
      grep -E "$name:|ERROR|runtime error|SUMMARY|Assertion" "$out/regression.log" | head -5 >>"$out/report"
      failed=1
    fi
  done
  echo "fuzz: $name: ${seconds}s from $(ls "$seeds" | wc -l) seeds" >>"$out/report"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "$seeds" \
      2>"$out/fuzz.log"; then
    echo "fuzz: $name: finding; input in $out/artifacts:" >>"$out/report"
    ls -1 "$out/artifacts" >>"$out/report"
    grep -E "$name:|ERROR|runtime error|SUMMARY|Assertion" "$out/fuzz.log" | head -10 >>"$out/report"
    return 1
  fi
  grep -E "^Done|stat::number_of_executed_units|cov:" "$out/fuzz.log" | tail -2 >>"$out/report"
  return $failed
}

shopt -s nullglob
fuzz_one tarsk_fuzz "$here/corpus" "$here/regressions" &
machine=$!
fuzz_one tarsk_fuzz_readers "$here/readers/corpus" "$here/readers/regressions" &
readers=$!
status=0
wait $machine || status=1
wait $readers || status=1
cat "$build/tarsk_fuzz.run/report" "$build/tarsk_fuzz_readers.run/report"
exit $status
