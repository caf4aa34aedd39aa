#!/usr/bin/env bash
# Runs the rewriting fuzzer for a bounded time from the seed corpus kept in
# fuzz/corpus. New inputs go to a scratch folder, so the repository stays as
# it is; an input that fails a check is kept as fuzz/artifacts/crash-*.
# Usage: fuzz/run.sh FUZZER_BINARY [SECONDS]
set -euo pipefail
fuzzer=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/artifacts"
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
  -artifact_prefix="$here/artifacts/" "$work" "$here/corpus" 2>"$work/log" ||
  { tail -n 40 "$work/log"; exit 1; }
# A build whose sanitizers recover (without -fno-sanitize-recover) reports
# undefined behaviour and runs on: such a report fails the run too.
if grep -q 'runtime error:' "$work/log"; then
  grep -m 5 -A 3 'runtime error:' "$work/log"
  exit 1
fi
grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|#[0-9]+.*DONE)' \
  "$work/log" || tail -n 5 "$work/log"
