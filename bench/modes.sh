#!/usr/bin/env bash
# Times -r over a real tree against the same files in one folder, and
# --check, -k, --diff and standard input against a dry run, on the headers of
# /usr/include (the first 4,000 regular *.h files, copied twice: as a tree and
# flattened into one folder; standard input gets them one after another).
# Prints the median of RUNS runs (default 7) of each, and the spread
# (min..max) so that noise shows. With AGAINST, another build of the tool
# takes turns with TOOL in the same rows, and each row shows its median too
# and the medians of the paired ratios TOOL / AGAINST of wall and of CPU time
# (user + system), with their spread: on a machine whose speed drifts, builds
# timed one after the other tell nothing.
# Usage: bench/modes.sh [TOOL] [RUNS] [AGAINST]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/zandrove}
runs=${2:-7}
against=${3:+$(realpath "$3")}
out=bench/out/modes
if [ ! -d "$out/tree" ]; then
  mkdir -p "$out/tree" "$out/flat"
  (cd /usr/include && find . -name '*.h' -type f | LC_ALL=C sort | sed -n 1,4000p) |
    while read -r f; do
      mkdir -p "$out/tree/$(dirname "$f")"
      cp "/usr/include/$f" "$out/tree/$f"
      cp "/usr/include/$f" "$out/flat/$(echo "${f#./}" | tr / _)"
    done
fi
# Over-long lines stop a run; drop the files that have them from both copies.
for d in tree flat; do
  find "$out/$d" -name '*.h' -type f -exec awk 'length > 198 { exit 1 }' {} \; \
    -o -name '*.h' -type f -print -delete >/dev/null
done
time_of() {  # median and spread of `runs` runs of the command, in ms
  # "TOOL" in the command is the tool, taking turns with the other build.
  python3 - "$runs" "$abs_tool" "$against" "$@" <<'PY'
import resource, subprocess, sys, time, statistics
runs = int(sys.argv[1]); tools = [sys.argv[2]] + ([sys.argv[3]] if sys.argv[3] else [])
cwd = sys.argv[4]; cmd = sys.argv[5]
t = {tool: [] for tool in tools}
cpu = {tool: [] for tool in tools}  # user + system, less noisy than wall
def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
for run in range(runs):
    for tool in (tools if run % 2 == 0 else tools[::-1]):
        s, c = time.perf_counter(), children_cpu()
        subprocess.run(["sh", "-c", cmd.replace("TOOL", "'" + tool + "'")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
        t[tool].append((time.perf_counter() - s) * 1000)
        cpu[tool].append(max(children_cpu() - c, 1e-3))
line = ""
for tool in tools:
    line += f"{statistics.median(t[tool]):8.1f} ms  ({min(t[tool]):.1f}..{max(t[tool]):.1f})   "
if len(tools) == 2:
    for of in (t, cpu):
        r = [a / b for a, b in zip(of[tools[0]], of[tools[1]])]
        line += f"{statistics.median(r):5.2f} ({min(r):.2f}..{max(r):.2f})   "
print(line.rstrip())
PY
}
abs_tool=$(realpath "$tool")
# All the flat files in one, for standard input.
cat "$out"/flat/*.h >"$out/all.h"
echo "files: tree $(find "$out/tree" -name '*.h' | wc -l), flat $(ls "$out/flat" | wc -l)"
[ -z "$against" ] ||
  echo "columns: $tool, $against, paired ratios of the two: wall time, CPU time"
echo -n "dry run, one folder     "; time_of "$out/flat" "TOOL -n '*.h'"
echo -n "dry run, -r over tree   "; time_of "$out/tree" "TOOL -n -r '*.h'"
echo -n "--check, one folder     "; time_of "$out/flat" "TOOL --check '*.h'"
echo -n "--check -r, tree        "; time_of "$out/tree" "TOOL --check -r '*.h'"
echo -n "--diff, one folder      "; time_of "$out/flat" "TOOL --diff '*.h'"
echo -n "standard input (-)      "; time_of "$out" "TOOL - < all.h"
echo -n "--check -               "; time_of "$out" "TOOL --check - < all.h"
echo -n "--diff -                "; time_of "$out" "TOOL --diff - < all.h"
# An indented copy for -k: the files whose braces balance (the depth never
# drops below zero and ends at zero), so that no depth carries from one file
# into the next, each given one real run; a file whose indented lines would
# be too long is dropped.
if [ ! -d "$out/indented" ]; then
  mkdir -p "$out/indented"
  python3 - "$out/flat" "$out/indented" <<'PY'
import os, shutil, sys
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), 'rb').read()
    depth = 0
    for byte in data:
        if byte == ord('{'):
            depth += 1
        elif byte == ord('}'):
            depth -= 1
            if depth < 0:
                break
    if depth == 0:
        shutil.copy(os.path.join(src, name), os.path.join(dst, name))
PY
  for f in "$out/indented"/*.h; do
    (cd "$out/indented" && "$abs_tool" "$(basename "$f")" >/dev/null 2>&1) ||
      rm -f "$f" "${f%%.*}.\$\$\$"
  done
fi
echo "indented files: $(ls "$out/indented" | wc -l)"
echo -n "dry run, indented       "; time_of "$out/indented" "TOOL -n '*.h'"
echo -n "-k, indented            "; time_of "$out/indented" "TOOL -k '*.h'"
echo -n "--check, indented       "; time_of "$out/indented" "TOOL --check '*.h'"
echo -n "--diff, indented        "; time_of "$out/indented" "TOOL --diff '*.h'"
