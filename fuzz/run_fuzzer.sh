#!/bin/sh
# A timed libFuzzer run of one harness, for the test command:
#   run_fuzzer.sh FUZZER CORPUS SECONDS FINDINGS_DIR
# Mutates a copy of the stored corpus, so the source tree never changes; a
# crash, a broken invariant or a hang leaves its input in FINDINGS_DIR (to
# be minimised and added to the corpus) and fails the test.
set -eu
fuzzer=$1 corpus=$2 seconds=$3 findings=$4
name=$(basename "$fuzzer")
work=$(mktemp -d "${TMPDIR:-/tmp}/qorvel_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$corpus"/* "$work"/
mkdir -p "$findings"
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$findings/$name-" "$work" 2>"$work.log" || {
  tail -n 60 "$work.log"
  rm -f "$work.log"
  exit 1
}
grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::new_units_added)' "$work.log" || true
rm -f "$work.log"
