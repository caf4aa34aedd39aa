#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseCommandLine, OptionsMasksAndTheEndOfOptions) {
  using Args = std::vector<std::string>;
  static const struct {
    Args args;
    bool dry_run;
    Args masks;
    std::string unknown;
  } cases[] = {
      {{}, false, {}, ""},
      {{"*.c"}, false, {"*.c"}, ""},
      {{"a.c", "b.c", "a.c"}, false, {"a.c", "b.c", "a.c"}, ""},  // as given
      {{"-n", "*.c"}, true, {"*.c"}, ""},
      {{"*.c", "--dry-run"}, true, {"*.c"}, ""},  // options anywhere
      {{"--", "-x", "--help"}, false, {"-x", "--help"}, ""},
      {{"-x", "*.c"}, false, {"*.c"}, "-x"},
      {{"--hepl"}, false, {}, "--hepl"},
      {{"-"}, false, {}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<char*> argv{const_cast<char*>("zandrove")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.dry_run, line.dry_run);
    EXPECT_EQ(c.masks, line.masks);
    EXPECT_EQ(c.unknown, line.unknown);
  }
}

}  // namespace
