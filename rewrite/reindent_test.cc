/*
 * Runs rewrite_body on small inputs and compares the bytes written, the BodyEnd returned and the
 * RunState left behind. The parameterized tests go through a fixture that switches the
 * process-wide scan level before a test and puts the best one back afterwards, so all levels are
 * held to the same expectations. Most tests pass strings through the helper rewrite, which wires
 * memory streams to the stage and flushes the output. Those that need a failing descriptor, a
 * reused buffer or pauses drive the streams themselves.
 */
#include "rewrite/reindent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Every test here runs at each scan level this build and machine offer.
class RewriteBody : public ::testing::TestWithParam<ScanLevel> {
 protected:
  void SetUp() override {
    // set_scan_level takes the lower of the request and the best level and returns what it took. A
    // different value back means the test would run at another level under this one's name, so it
    // is skipped.
    if (set_scan_level(GetParam()) != GetParam()) {
      GTEST_SKIP() << "this build or processor lacks the level";
    }
  }
  // The level is a global that outlives the test, and the plain TEST at the end sets none of its
  // own. This also runs after a skip in SetUp.
  void TearDown() override { set_scan_level(best_scan_level()); }
};

struct BodyRun {
  std::string output;
  BodyEnd end;
};

// Runs one body from `input` to its end or its first stop. `state` belongs to the caller, so
// several calls can share it as the files of one run do. The result must not depend on `chunk`.
BodyRun rewrite(const std::string& input, RunState* state,
                std::size_t chunk = IN_CAP) {
  InStream in;
  OutStream out;
  BodyRun run;
  open_input_memory(&in, reinterpret_cast<const unsigned char*>(input.data()),
                    input.size(), chunk);
  open_output_string(&out, &run.output);
  run.end = rewrite_body(&in, &out, state);
  // The stage returns with bytes possibly still in out.buf; without the flush the end of
  // run.output would be missing.
  flush_output(&out);
  return run;
}

// Traces the depth through nested braces. After the "for" line it is 6 columns; "} else {" is
// written at 6 - 3 = 3 and leaves 6 again, and so does "{ x = 1; }", whose own "}" moves the whole
// line out.
TEST_P(RewriteBody, WorkedExample) {
  const std::string input =
      "int main(void)\n"
      "{\n"
      "int i;\n"
      "   for (i = 0; i < 3; i++) {\n"
      "#ifdef X\n"
      "\tputs(s);\n"
      "  #endif\n"
      "} else {\n"
      "{ x = 1; }\n"
      "}\n"
      "\n"
      "return 0;\n"
      "}\n";
  const std::string want =
      "int main(void)\n"
      "{\n"
      "   int i;\n"
      "   for (i = 0; i < 3; i++) {\n"
      "#ifdef X\n"
      "      puts(s);\n"
      "#endif\n"
      "   } else {\n"
      "   { x = 1; }\n"
      "   }\n"
      "   \n"
      "   return 0;\n"
      "}\n";
  for (std::size_t chunk : {IN_CAP, std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE(chunk);
    RunState state;
    BodyRun run = rewrite(input, &state, chunk);
    EXPECT_EQ(BodyEnd::kInputDone, run.end);
    EXPECT_EQ(want, run.output);
    EXPECT_EQ(0, state.indent);
    EXPECT_EQ(0, state.pending_opens);
    // One each for the first "{", "int i;", "puts(s);" and "return 0;", three for the "for" line,
    // one for "} else {" and two for "{ x = 1; }".
    EXPECT_EQ(10, state.statement_count);
  }
}

TEST_P(RewriteBody, Rules) {
  const struct {
    const char* rule;
    std::int64_t indent_before;
    // Input and output are std::string because one case holds a zero byte, which needs an explicit
    // length: 4 bytes in, and 3 columns more, 7, out.
    std::string input;
    std::string output;
    std::int64_t indent_after;
    std::int64_t statements;
  } cases[] = {
      {"} else { stays out, the next line is in", 3, "} else {\nx;\n",
       "} else {\n   x;\n", 3, 2},
      {"indented preprocessor line goes to the margin", 3, "    #define X 1\n",
       "#define X 1\n", 3, 0},
      {"a # line still raises the depth", 0, "# {\nx;\n", "# {\n   x;\n", 3, 2},
      {"a brace in a string counts", 0, "s = \"{\";\nx;\n",
       "s = \"{\";\n   x;\n", 3, 3},
      {"for (;;) { counts three", 0, "for (;;) {\n", "for (;;) {\n", 3, 3},
      {"blanks-only line gets the indentation", 6, " \t \n", "      \n", 6, 0},
      {"CR LF alone gets the indentation", 3, "\r\n", "   \r\n", 3, 0},
      {"trailing blanks and CR kept", 3, "\t a; \t\r\n", "   a; \t\r\n", 3, 1},
      {"bytes 0 and 255 kept", 3, std::string("\0\xff;\n", 4),
       std::string("   \0\xff;\n", 7), 3, 1},
      {"a lone CR is no line end", 3, " a\r b\n", "   a\r b\n", 3, 0},
      {"negative depth writes nothing", 0, "}\n}\nx;\n{\ny;\n",
       "}\n}\nx;\n{\ny;\n", -3, 3},
      {"last line without line feed kept as is", 0, "{\nx;", "{\n   x;", 3, 2},
      {"last blanks-only line without line feed", 0, "{\n \t", "{\n   ", 3, 1},
      {"nothing after a final line feed", 3, "x;\n", "   x;\n", 3, 1},
      {"empty body", 3, "", "", 3, 0},
  };
  for (std::size_t chunk : {IN_CAP, std::size_t{1}, std::size_t{3}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.rule) + ", chunk " + std::to_string(chunk));
      RunState state;
      // Columns, not levels: 3 is one level at the default step. The depth may also go below zero:
      // "}", "}", "x;", "{", "y;" takes it from 0 to -6 and back to -3, with no indentation
      // written meanwhile.
      state.indent = c.indent_before;
      BodyRun run = rewrite(c.input, &state, chunk);
      EXPECT_EQ(BodyEnd::kInputDone, run.end);
      EXPECT_EQ(c.output, run.output);
      EXPECT_EQ(c.indent_after, state.indent);
      EXPECT_EQ(c.statements, state.statement_count);
      EXPECT_EQ(0, state.pending_opens);
    }
  }
}

// The limit counts positions, not bytes: a last line without a line feed takes one more for the
// end marker. So 198 such bytes make 199 and pass, while 199 make 200 and stop.
TEST_P(RewriteBody, StopsAtTheLineLimit) {
  const std::string ok = "a;\n";
  const struct {
    const char* name;
    std::string line;
    bool fits;
  } cases[] = {
      {"199 bytes with the line feed", std::string(198, 'x') + "\n", true},
      {"200 bytes with the line feed", std::string(199, 'x') + "\n", false},
      {"last line of 198 bytes", std::string(198, 'x'), true},
      {"last line of 199 bytes", std::string(199, 'x'), false},
      {"a megabyte on one line", std::string(1 << 20, ';'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A line that ends without a line feed can only be the last one.
    std::string input = ok + c.line + (c.line.back() == '\n' ? ok : "");
    RunState state;
    BodyRun run = rewrite(input, &state);
    if (c.fits) {
      EXPECT_EQ(BodyEnd::kInputDone, run.end);
      EXPECT_EQ(input, run.output);
    } else {
      // The lines before it are written; it and its counts are not.
      EXPECT_EQ(BodyEnd::kLineTooLong, run.end);
      EXPECT_EQ(ok, run.output);
      // Only the "a;" line counts. The megabyte of semicolons was scanned but never added, as the
      // state changes only once a line is accepted.
      EXPECT_EQ(1, state.statement_count);
    }
  }
}

TEST_P(RewriteBody, DepthAndCountCarryOverBetweenBodies) {
  RunState state;
  // One "{" and nine semicolons make 10, and the depth stays at 3 columns for the next body.
  rewrite("{\n;;;;;;;;;\n", &state);
  EXPECT_EQ(10, state.statement_count);
  BodyRun second = rewrite("a;\n}\n", &state);
  EXPECT_EQ("   a;\n}\n", second.output);
  EXPECT_EQ(11, state.statement_count);
}

// The stream's buffer is reused from file to file; what an earlier input
// left beyond the current one's end must not count as part of it.
TEST_P(RewriteBody, BytesLeftFromAnEarlierInputDoNotCount) {
  InStream in;
  OutStream out;
  // The second input is one byte long, but a vector load at it also sees what follows in the
  // buffer. skip_blanks must cap its count at the length, or `len - first` would wrap around.
  std::string first = std::string(100, ' ') + "\n", second = "\t", output;
  open_input_memory(&in, reinterpret_cast<const unsigned char*>(first.data()),
                    first.size());
  open_output_string(&out, &output);
  RunState state;
  ASSERT_EQ(BodyEnd::kInputDone, rewrite_body(&in, &out, &state));
  state.indent = 3;
  output.clear();
  open_input_memory(&in, reinterpret_cast<const unsigned char*>(second.data()),
                    second.size());
  open_output_string(&out, &output);
  ASSERT_EQ(BodyEnd::kInputDone, rewrite_body(&in, &out, &state));
  flush_output(&out);
  EXPECT_EQ("   ", output);
}

TEST_P(RewriteBody, AReadErrorStopsAsAnOverLongLine) {
  int fd = open("/dev/null", O_WRONLY);  // every read fails
  ASSERT_GE(fd, 0);
  InStream in;
  OutStream out;
  std::string output;
  open_input_fd(&in, fd);
  open_output_string(&out, &output);
  RunState state;
  // A failed input with nothing buffered looks much like an empty one. rewrite_lines tells them
  // apart by in->failed and takes the read as READ_CAP positions, so an error is not reported as
  // kInputDone.
  EXPECT_EQ(BodyEnd::kLineTooLong, rewrite_body(&in, &out, &state));
  close(fd);
}

TEST_P(RewriteBody, AFailedWriteStopsTheStage) {
  int fd = open("/dev/full", O_WRONLY);  // every write fails: no space
  ASSERT_GE(fd, 0);
  std::string input;
  // 20000 lines of 11 bytes, 220,000 in all, so that output has to go out while the body is still
  // running. The failure shows only when the descriptor is written to.
  for (int i = 0; i < 20000; ++i) input += "{ int x; }\n";
  InStream in;
  OutStream out;
  open_input_memory(&in, reinterpret_cast<const unsigned char*>(input.data()),
                    input.size());
  open_output_fd(&out, fd);
  RunState state;
  EXPECT_EQ(BodyEnd::kWriteFailed, rewrite_body(&in, &out, &state));
  // The failure must still be reported after the stage has returned.
  EXPECT_FALSE(flush_output(&out));
  close(fd);
}

// The driver asks for a pause each time a buffer goes out. Every pause
// comes after a whole line, and the bodies written in turns are the body
// written at once.
TEST_P(RewriteBody, PausesBetweenWholeLines) {
  std::string input;
  for (int i = 0; i < 30000; ++i) {
    // Mixes blanks, braces and lengths so that line ends fall at varying places in the scan
    // blocks. The longest line possible is 6 + 8 + 89 + 1 = 104 bytes, well below LINE_LIMIT.
    input += std::string(i % 7, i % 3 ? ' ' : '\t') +
             (i % 5 == 0   ? "if (x) {"
              : i % 5 == 1 ? "} y;"
                           : "z = 1;") +
             std::string(i % 90, 'w') + "\n";
  }
  RunState once;
  BodyRun whole = rewrite(input, &once);
  ASSERT_EQ(BodyEnd::kInputDone, whole.end);

  InStream in;
  OutStream out;
  std::string output;
  open_input_memory(&in, reinterpret_cast<const unsigned char*>(input.data()),
                    input.size());
  open_output_string(&out, &output);
  // One state serves all the turns, since the depth and count at a pause are needed by the next
  // call.
  RunState turns;
  int pauses = 0;
  BodyEnd end;
  for (;;) {
    // Must be moved on before each call: once out.written has reached it, rewrite_body would stop
    // again after every line.
    out.pause_at = out.written + 1;
    end = rewrite_body(&in, &out, &turns);
    if (end != BodyEnd::kPaused) break;
    ++pauses;
    ASSERT_EQ('\n', in.buf[in.pos - 1]);
    // The last byte written is in the stream's buffer, or at the end of the string when the buffer
    // has just been emptied.
    ASSERT_EQ('\n', out.len != 0 ? out.buf[out.len - 1] : output.back());
  }
  flush_output(&out);
  EXPECT_EQ(BodyEnd::kInputDone, end);
  // The last partial buffer leaves through flush_output and brings no pause, hence the 1 less. The
  // arithmetic is unsigned, so the output must be at least OUT_CAP bytes long.
  EXPECT_GE(static_cast<std::size_t>(pauses), output.size() / OUT_CAP - 1);
  EXPECT_EQ(whole.output, output);
  EXPECT_EQ(once.indent, turns.indent);
  EXPECT_EQ(once.statement_count, turns.statement_count);
}

INSTANTIATE_TEST_SUITE_P(ScanLevels, RewriteBody,
                         ::testing::Values(ScanLevel::kPlain, ScanLevel::kSse2,
                                           ScanLevel::kAvx2),
                         [](const ::testing::TestParamInfo<ScanLevel>& level) {
                           // GoogleTest needs these suffixes to be unique and made of letters,
                           // digits or underscores.
                           return std::string(scan_level_name(level.param));
                         });

}  // namespace

namespace {

// --indent=N and --long-lines with the default rule: the same rule, N
// columns per level, and no line limit.
TEST(RewriteBody, IndentStepAndLongLines) {
  // 505 bytes, over the limit. At one column per level and a depth of 1, its 500 "}" give 1 - 500
  // = -499, so no indentation is written, and its "{" leaves -498.
  const std::string long_line = "  " + std::string(500, '}') + "{;\n";
  const struct {
    const char* name;
    std::int64_t step;
    std::string input;
    std::string output;
    std::int64_t indent_after;
  } cases[] = {
      {"0 columns", 0, "{\n\tx;\n}\n", "{\nx;\n}\n", 0},
      {"16 columns", 16, "{\n\tx;\n}\n",
       "{\n" + std::string(16, ' ') + "x;\n}\n", 0},
      {"a long line counts every brace", 1, "{\n" + long_line + "x;\n",
       "{\n" + long_line.substr(2) + "x;\n", -498},
      {"a long last line without a line feed", 2,
       "{{\n" + std::string(300, 'a'), "{{\n    " + std::string(300, 'a'), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState state;
    state.indent_step = c.step;
    // Without this the two long cases would end in kLineTooLong.
    state.long_lines = true;
    BodyRun run = rewrite(c.input, &state, 7);
    EXPECT_EQ(BodyEnd::kInputDone, run.end);
    EXPECT_EQ(c.output, run.output);
    EXPECT_EQ(c.indent_after, state.indent);
  }
}

}  // namespace
