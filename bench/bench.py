#!/usr/bin/env python3
"""Times zandrove against the copy-and-rename floor on three corpora.

Every run works on a fresh copy of its corpus, synced to disk before the
clock starts; the tool and the floors take turns, and each corpus reports the
median of the paired ratios tool/floor, the medians of both times, and the
tool's peak memory (largest resident set over its runs). More columns put
durability in proportion: a build of the tool that never syncs, and the
durable floor (the same copies, made durable by one syncfs before they are
renamed, and the renames by one sync of the folder), which no durable
rewrite can beat on this disk: its time over the
copy floor's, and the tool's wall and CPU (user + system) time over its own,
each the median of paired runs.

Then the Google Benchmark of the body stage at each scan level, on its own
generated text and on the big corpus's text when that corpus was measured.

Corpora (made once under bench/out/corpora, deterministically):
  real   4,000 C/C++ headers from /usr/include with balanced braces and no
         line over 198 bytes, flattened into one folder
  small  10,000 generated 4 KB files
  big    one generated 256 MB file, lines of 0 to 120 bytes
  few    300 generated 4 KB files (what syncing costs on a small folder)

With --also ARGS (for example --also=--code) the tool runs once more per
round with those arguments, taking turns with the plain run, and two more
columns show the median of the paired ratios (with ARGS / without) and its
peak memory, with the spread of the ratios (lowest and highest) to show how
noisy the machine was.

With --against BIN another build of the tool (an older checkout, a variant)
runs in the same rounds, with the --also arguments when there are any, and
one more column shows the median of the paired ratios (this build / BIN,
with their spread): on a machine whose speed drifts by half within minutes,
two builds timed one after the other tell nothing, paired runs do.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out")
TOOL = os.path.join(ROOT, "build-bench", "zandrove")
TOOL_NOSYNC = os.path.join(ROOT, "build-bench-nosync", "zandrove")
FLOOR = os.path.join(ROOT, "build-bench", "copy_floor")
BODY_BENCH = os.path.join(ROOT, "build-bench", "body_bench")

WORDS = [b"x", b"= y;", b"call(a, b);", b"/* note */", b"return", b"int",
         b"i++;", b"if (p)", b'"str"', b"k", b"0x1f", b"->next"]


def generated_lines(rng, size):
    """C-like lines of 0 to 120 bytes with balanced braces, about `size` bytes."""
    out, depth, total = [], 0, 0
    while total < size:
        target = rng.randrange(121)
        line = b" " * (rng.randrange(4) * 4)
        while len(line) + 12 < target:
            line += WORDS[rng.randrange(len(WORDS))] + b" "
        r = rng.randrange(10)
        if r == 0 and depth < 8:
            line += b"{"
            depth += 1
        elif r == 1 and depth > 0:
            line += b"}"
            depth -= 1
        line = line[:120] + b"\n"
        out.append(line)
        total += len(line)
    out.append(b"}\n" * depth)
    return b"".join(out)


def make_real(path, count):
    taken = 0
    for root, dirs, files in os.walk("/usr/include"):
        dirs.sort()
        for name in sorted(files):
            src = os.path.join(root, name)
            if os.path.islink(src) or not os.path.isfile(src):
                continue
            data = open(src, "rb").read()
            if data.count(b"{") != data.count(b"}"):
                continue
            if any(len(line) > 198 for line in data.split(b"\n")):
                continue
            flat = os.path.relpath(src, "/usr/include").replace("/", "_")
            open(os.path.join(path, flat), "wb").write(data)
            taken += 1
            if taken == count:
                return


def make_small(path, count):
    rng = random.Random(4096)
    for i in range(count):
        data = generated_lines(rng, 4096 - 130)
        open(os.path.join(path, "g%05d.c" % i), "wb").write(data)


def make_big(path, size):
    rng = random.Random(256)
    # A pool of generated text repeated with varying offsets keeps this fast.
    pool = generated_lines(rng, 8 << 20)
    with open(os.path.join(path, "big.c"), "wb") as f:
        written = 0
        while written < size:
            f.write(pool)
            written += len(pool)


def corpus(name, maker, arg):
    path = os.path.join(OUT, "corpora", name)
    done = path + ".done"
    if not os.path.exists(done):
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        print("making corpus %s ..." % name, flush=True)
        maker(path, arg)
        open(done, "w").close()
    files = os.listdir(path)
    size = sum(os.path.getsize(os.path.join(path, f)) for f in files)
    return path, len(files), size


def timed_run(argv, cwd):
    """Wall seconds, CPU seconds and peak resident KiB of one run.

    GNU time reports the peak: the Python process's own pages would count in
    a child's ru_maxrss until its exec, so they are not read from here.
    """
    report = os.path.join(OUT, "time.out")
    start = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + argv,
                            cwd=cwd, stdout=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed in %s" % (argv[0], cwd))
    user, system, peak = open(report).read().split()[-3:]
    return elapsed, float(user) + float(system), int(peak)


def fresh_copy(src, dst):
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(src, dst)
    os.sync()


def measure(name, path, runs, programs):
    times = {label: [] for label, _ in programs}
    cpu = {label: [] for label, _ in programs}
    peak = {label: 0 for label, _ in programs}
    work = os.path.join(OUT, "work")
    for run in range(runs):
        order = programs if run % 2 == 0 else list(reversed(programs))
        for label, argv in order:
            fresh_copy(path, work)
            seconds, cpu_seconds, rss = timed_run(argv, work)
            times[label].append(seconds)
            cpu[label].append(cpu_seconds)
            peak[label] = max(peak[label], rss)
    shutil.rmtree(work, ignore_errors=True)
    return times, cpu, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="paired runs per corpus")
    parser.add_argument("--corpora", default="real,small,big",
                        help="comma-separated subset of real,small,big,few")
    parser.add_argument("--no-body-bench", action="store_true",
                        help="skip the Google Benchmark of the body stage")
    parser.add_argument("--tool", default=TOOL,
                        help="the tool binary to time (default: this "
                        "checkout's Release build), to compare another "
                        "build or version on the same corpora")
    parser.add_argument("--also", default="",
                        help="time the tool a second way, with these extra "
                        "arguments (space-separated), against the plain run")
    parser.add_argument("--against", default="",
                        help="another build of the tool to time in the same "
                        "rounds (with the --also arguments, if any), against "
                        "this one")
    args = parser.parse_args()

    makers = {"real": (make_real, 4000), "small": (make_small, 10000),
              "big": (make_big, 256 << 20), "few": (make_small, 300)}
    programs = [("floor", [FLOOR]), ("tool", [args.tool, "*"]),
                ("nosync", [TOOL_NOSYNC, "*"]), ("durable", [FLOOR, "--sync"])]
    also = args.also.split()
    if also:
        programs.append(("also", [args.tool] + also + ["*"]))
    mine = "also" if also else "tool"
    if args.against:
        programs.append(("against", [args.against] + also + ["*"]))
    print("%-6s %6s %8s %10s %10s %8s %12s %14s %12s %12s %10s" % (
        "corpus", "files", "MB", "floor ms", "tool ms", "ratio",
        "nosync ratio", "durable floor", "vs durable", "CPU vs dur.",
        "peak MiB") +
        ("   %-24s %10s" % ("with %s / without (range)" % " ".join(also),
                            "peak MiB") if also else "") +
        ("   %-24s" % "this build / --against (range)" if args.against
         else ""))
    for name in args.corpora.split(","):
        maker, arg = makers[name]
        path, files, size = corpus(name, maker, arg)
        times, cpu, peak = measure(name, path, args.runs, programs)
        def ratio(label, base="floor", of=times):
            # CPU times of a few milliseconds may read as 0.
            return statistics.median(
                t / max(f, 1e-3) for t, f in zip(of[label], of[base]))
        line = ("%-6s %6d %8.1f %10.1f %10.1f %8.2f %12.2f %14.2f %12.2f %12.2f"
                " %10.2f" % (
                    name, files, size / 1e6,
                    statistics.median(times["floor"]) * 1e3,
                    statistics.median(times["tool"]) * 1e3, ratio("tool"),
                    ratio("nosync"), ratio("durable"),
                    ratio("tool", "durable"), ratio("tool", "durable", cpu),
                    peak["tool"] / 1024))
        def spread(of, base):
            paired = [a / b for a, b in zip(times[of], times[base])]
            return "%6.2f (%.2f-%.2f)" % (statistics.median(paired),
                                          min(paired), max(paired))
        if also:
            line += "   %s %14s %10.2f" % (spread("also", "tool"), "",
                                          peak["also"] / 1024)
        if args.against:
            line += "   %s" % spread(mine, "against")
        print(line, flush=True)
    if not args.no_body_bench:
        argv = [BODY_BENCH, "--benchmark_min_time=1"]
        if "big" in args.corpora.split(","):
            argv.append(os.path.join(OUT, "corpora", "big", "big.c"))
        subprocess.run(argv, check=True)


if __name__ == "__main__":
    main()
