#!/usr/bin/env bash
# Times -r over a real tree against the same files in one folder, and
# --check and -k against a dry run, on the headers of /usr/include (the first
# 4,000 regular *.h files, copied twice: as a tree and flattened into one
# folder). Prints the median of --runs runs (default 7) of each, and the
# spread (min..max) so that noise shows. Usage: bench/modes.sh [TOOL] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/zandrove}
runs=${2:-7}
out=bench/out/modes
if [ ! -d "$out/tree" ]; then
  mkdir -p "$out/tree" "$out/flat"
  (cd /usr/include && find . -name '*.h' -type f | LC_ALL=C sort | head -4000) |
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
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time, statistics
runs = int(sys.argv[1]); cwd = sys.argv[2]; cmd = sys.argv[3:]
t = []
for _ in range(runs):
    s = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
    t.append((time.perf_counter() - s) * 1000)
print(f"{statistics.median(t):8.1f} ms  ({min(t):.1f}..{max(t):.1f})")
PY
}
abs_tool=$(realpath "$tool")
echo "files: tree $(find "$out/tree" -name '*.h' | wc -l), flat $(ls "$out/flat" | wc -l)"
echo -n "dry run, one folder     "; time_of "$out/flat" "$abs_tool" -n '*.h'
echo -n "dry run, -r over tree   "; time_of "$out/tree" "$abs_tool" -n -r '*.h'
echo -n "--check, one folder     "; time_of "$out/flat" "$abs_tool" --check '*.h'
echo -n "--check -r, tree        "; time_of "$out/tree" "$abs_tool" --check -r '*.h'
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
echo -n "dry run, indented       "; time_of "$out/indented" "$abs_tool" -n '*.h'
echo -n "-k, indented            "; time_of "$out/indented" "$abs_tool" -k '*.h'
echo -n "--check, indented       "; time_of "$out/indented" "$abs_tool" --check '*.h'
