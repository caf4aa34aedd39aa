// The body stage alone, from memory to /dev/null: bytes and lines per
// second at each scan level this machine offers, by the default rule, by
// the rule that reads code (--code) and by that rule writing tabs, and the
// byte streams with no rewriting at all (what any body stage costs at least
// here), on generated C-like text (lines of 0 to 120 bytes, braces
// balanced) and, when named after the benchmark's own options, on the text
// of a file (bench/run.sh passes the big corpus):
//   body_bench [--benchmark_...] [FILE]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "rewrite/byte_stream.h"
#include "rewrite/code_rule.h"
#include "rewrite/reindent.h"

static std::string make_text(std::size_t size) {
  std::mt19937 random(1);
  static const char* kWords[] = {"x",       "= y;", "call(a, b);", "/* note */",
                                 "return",  "int",  "i++;",        "if (p)",
                                 "\"str\"", "k"};
  std::string text;
  int depth = 0;
  while (text.size() < size) {
    std::string line(random() % 3 * 4, ' ');
    std::size_t len = random() % 121;
    while (line.size() + 12 < len) {
      line += kWords[random() % 10];
      line += ' ';
    }
    int r = random() % 10;
    if (r == 0 && depth < 8) line += "{", ++depth;
    if (r == 1 && depth > 0) line += "}", --depth;
    text += line + "\n";
  }
  return text;
}

// Makes `in` read `text` from its start and `out` write to `null_fd`, as
// every iteration of a benchmark below begins.
static void open_streams(InStream* in, OutStream* out, const std::string& text,
                         int null_fd) {
  open_input_memory(in, reinterpret_cast<const unsigned char*>(text.data()),
                    text.size());
  open_output_fd(out, null_fd);
}

enum class Rule { kDefault, kCode, kCodeTabs };

// The body stage over `text` at scan `level`, by the default rule or by the
// rule that reads code (--code), which writes spaces or tabs of 8 columns.
static void rewrite_text(benchmark::State& state, const std::string* text,
                         ScanLevel level, Rule rule) {
  if (set_scan_level(level) != level) {
    state.SkipWithError("this machine lacks the level");
    return;
  }
  std::int64_t lines = 0;
  for (char c : *text) lines += c == '\n';
  auto in = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  int null_fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    open_streams(in.get(), out.get(), *text, null_fd);
    RunState run;
    if (rule != Rule::kDefault) {
      CodeFile file;  // a fresh file, as the driver gives every file
      file.style.tabs = rule == Rule::kCodeTabs;
      benchmark::DoNotOptimize(
          rewrite_code_body(in.get(), out.get(), &run, &file));
    } else {
      benchmark::DoNotOptimize(rewrite_body(in.get(), out.get(), &run));
    }
    flush_output(out.get());
  }
  close(null_fd);
  set_scan_level(best_scan_level());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text->size()));
  state.SetItemsProcessed(state.iterations() * lines);  // lines
}

// The streams alone: every byte the input takes is put to the output as it
// stands, in pieces smaller than the output buffer as a body stage puts its
// lines. The same two copies a body stage makes (into the input buffer, then
// into the output buffer) and nothing else, so that the rows above can be
// read against what this machine's memory allows.
static void copy_text(benchmark::State& state, const std::string* text) {
  auto in = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  int null_fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    open_streams(in.get(), out.get(), *text, null_fd);
    constexpr std::size_t PIECE = 4096;
    while (fill_input(in.get())) {
      while (in->pos < in->end) {
        std::size_t n = std::min(PIECE, in->end - in->pos);
        put_bytes(out.get(), in->buf + in->pos, n);
        in->pos += n;
      }
    }
    flush_output(out.get());
  }
  close(null_fd);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text->size()));
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const std::string generated = make_text(16 << 20);
  static std::string file_text;
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [--benchmark_...] [FILE]\n", argv[0]);
    return 2;
  }
  if (argc == 2) {
    std::ifstream file(argv[1], std::ios::binary);
    if (!file.is_open()) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
      return 2;
    }
    file_text.assign(std::istreambuf_iterator<char>(file), {});
  }
  // Below AVX2 the rule that reads code has one build (SSE2 where the
  // build has it): its plain and SSE2 rows measure the same code.
  for (Rule rule : {Rule::kDefault, Rule::kCode, Rule::kCodeTabs}) {
    for (ScanLevel level :
         {ScanLevel::kPlain, ScanLevel::kSse2, ScanLevel::kAvx2}) {
      std::string name = rule == Rule::kDefault ? "BM_RewriteBody/"
                         : rule == Rule::kCode  ? "BM_RewriteCodeBody/"
                                                : "BM_RewriteCodeBodyTabs/";
      std::string level_name = scan_level_name(level);
      benchmark::RegisterBenchmark((name + "generated/" + level_name).c_str(),
                                   rewrite_text, &generated, level, rule)
          ->Unit(benchmark::kMillisecond);
      if (!file_text.empty()) {
        benchmark::RegisterBenchmark((name + "file/" + level_name).c_str(),
                                     rewrite_text, &file_text, level, rule)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::RegisterBenchmark("BM_StreamsOnly/generated", copy_text,
                               &generated)
      ->Unit(benchmark::kMillisecond);
  if (!file_text.empty()) {
    benchmark::RegisterBenchmark("BM_StreamsOnly/file", copy_text, &file_text)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
