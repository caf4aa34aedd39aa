#!/usr/bin/env bash
# Peak memory (largest resident set, from /usr/bin/time -v) of one file
# holding a single line of each given size in MiB, with --long-lines, in every
# mode that reads a file whole: the dry run, --check, -k, --diff, and the same
# on standard input ("-"). Three files per size, made once under
# bench/out/long_lines:
#   new       the line alone, as a file the tool has never seen
#   kept      the tool's own rewrite of it: only the header's date would change
#   changed   that rewrite with two blanks before the line: the line changes
# -k rewrites a file it would change, so it runs on a fresh copy each time.
# Usage: bench/long_line_memory.sh [TOOL] [SIZE_MIB...]   (default: 100 300)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/zandrove}")
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 300)
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
out=bench/out/long_lines
mkdir -p "$out"
for size in "${sizes[@]}"; do
  dir="$out/$size"
  [ -f "$dir/changed.c" ] && continue
  mkdir -p "$dir"
  python3 - "$dir/new.c" "$size" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
piece = b"a = b; "
with open(path, "wb") as f:
    f.write(piece * ((mib << 20) // len(piece)) + b"\n")
PY
  cp "$dir/new.c" "$dir/kept.c"
  (cd "$dir" && "$tool" --long-lines kept.c >/dev/null)
  { head -n 3 "$dir/kept.c"; printf '  '; tail -n +4 "$dir/kept.c"; } >"$dir/changed.c"
done
# Peak resident set in MiB of one command, its standard output thrown away.
peak() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || true
  awk -F: '/Maximum resident set size/ { printf "%7.1f", $2 / 1024 }' "$log"
  rm -f "$log"
}
printf '%-5s %-8s %8s %8s %8s %8s %8s %8s %8s %8s\n' MiB file -n --check -k --diff \
  '-' '--check -' '-k -' '--diff -'
for size in "${sizes[@]}"; do
  dir="$out/$size"
  for file in new kept changed; do
    src="$dir/$file.c"
    row=$(printf '%-5s %-8s' "$size" "$file")
    row+=" $(peak "$tool" --long-lines -n "$src")"
    row+=" $(peak "$tool" --long-lines --check "$src")"
    cp "$src" "$dir/work.c"
    row+=" $(peak "$tool" --long-lines -k "$dir/work.c")"
    rm -f "$dir/work.c"
    row+=" $(peak "$tool" --long-lines --diff "$src")"
    for mode in "" --check -k --diff; do
      row+=" $(peak sh -c "exec \"\$0\" --long-lines $mode - < \"\$1\"" "$tool" "$src")"
    done
    echo "$row"
  done
done
