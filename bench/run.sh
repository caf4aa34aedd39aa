#!/usr/bin/env bash
# Builds the tool, a copy-and-rename floor program and the body-stage
# benchmark in Release mode, then runs bench/bench.py, which builds the corpora
# (once, under bench/out/) and times the tool against the floor.
# Usage: bench/run.sh [bench.py options]; bench/run.sh --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZANDROVE_BENCH=ON \
  -DZANDROVE_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
cmake -S . -B build-bench-nosync -DCMAKE_BUILD_TYPE=Release \
  -DZANDROVE_NO_SYNC=ON -DZANDROVE_TESTS=OFF >/dev/null
cmake --build build-bench-nosync -j"$(nproc)" --target zandrove >/dev/null
exec python3 bench/bench.py "$@"
