// The body stage alone, from memory to /dev/null: bytes and lines per
// second on generated C-like text (lines of 0 to 120 bytes, braces balanced).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include "rewrite/byte_stream.h"
#include "rewrite/code_rule.h"
#include "rewrite/reindent.h"

static std::string make_text(std::size_t size, std::int64_t* lines) {
  std::mt19937 random(1);
  static const char* kWords[] = {"x",       "= y;", "call(a, b);", "/* note */",
                                 "return",  "int",  "i++;",        "if (p)",
                                 "\"str\"", "k"};
  std::string text;
  int depth = 0;
  *lines = 0;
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
    ++*lines;
  }
  return text;
}

static void BM_RewriteBody(benchmark::State& state) {
  std::int64_t lines;
  const std::string text = make_text(16 << 20, &lines);
  auto in = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  int null_fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    open_input_memory(in.get(),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      text.size());
    open_output_fd(out.get(), null_fd);
    RunState run;
    benchmark::DoNotOptimize(rewrite_body(in.get(), out.get(), &run));
    flush_output(out.get());
  }
  close(null_fd);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * lines);  // lines
}
BENCHMARK(BM_RewriteBody)->Unit(benchmark::kMillisecond);

// The same text by the rule that reads code (--code).
static void BM_RewriteCodeBody(benchmark::State& state) {
  std::int64_t lines;
  const std::string text = make_text(16 << 20, &lines);
  auto in = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  int null_fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    open_input_memory(in.get(),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      text.size());
    open_output_fd(out.get(), null_fd);
    RunState run;
    CodeFile file;
    benchmark::DoNotOptimize(rewrite_code_body(in.get(), out.get(), &run, &file));
    flush_output(out.get());
  }
  close(null_fd);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * lines);  // lines
}
BENCHMARK(BM_RewriteCodeBody)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
