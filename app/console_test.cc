#include "app/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, ControlBytesBecomeQuestionMarks) {
  static const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"main.c", "main.c"},
      {"a\x1b[31mred.c", "a?[31mred.c"},  // an escape sequence
      {"b.c: approx. 999\n.c", "b.c: approx. 999?.c"},  // a forged line
      {"tab\tcr\r.c", "tab?cr?.c"},
      {std::string("nul\0.c", 6), "nul?.c"},
      {"del\x7f.c", "del?.c"},
      {"caf\xc3\xa9.c", "caf\xc3\xa9.c"},  // printable UTF-8 stays
      {"\xe6\x97\xa5\xf0\x9f\x98\x80.c", "\xe6\x97\xa5\xf0\x9f\x98\x80.c"},
      {"csi\x9b" "1m.c", "csi?1m.c"},              // a C1 control byte
      {"csi\xc2\x9b" "1m.c", "csi?1m.c"},          // the same, in UTF-8
      {"nbsp\xc2\xa0.c", "nbsp\xc2\xa0.c"},       // the first printable
      {"latin\xe9.c", "latin?.c"},                 // not UTF-8
      {"cut\xe6\x97", "cut??"},                    // a sequence cut short
      {"long\xc0\xaf.c", "long??.c"},               // an overlong "/"
      {"sur\xed\xa0\x80.c", "sur???.c"},           // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, shown_text(c.text));
  }
}

}  // namespace
