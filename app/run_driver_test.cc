#include "app/run_driver.h"

#include <gtest/gtest.h>


namespace {

TEST(MakeDirPrefix, KeepsEverythingUpToTheLastSlash) {
  static const struct {
    const char* mask;
    const char* prefix;
  } cases[] = {
      {"src/*.cpp", "src/"},
      {"src/old/*.c", "src/old/"},  // the last one, not the first
      {"*.c", ""},                  // no folder part
      {"dir\\*.c", ""},             // a backslash is an ordinary character
      {"C:*.c", ""},                // so is a colon
      {"/abs/*.h", "/abs/"},
      {"src/", "src/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(c.prefix, make_dir_prefix(c.mask));
  }
}

TEST(MakeFileNames, SplitsAtTheFirstDot) {
  static const struct {
    const char* prefix;
    const char* found;
    const char* stem;
    const char* ext;
    const char* in_path;
    const char* work_path;
  } cases[] = {
      {"src/", "FOO.C", "FOO", ".C", "src/FOO.C", "src/FOO.$$$"},
      {"", "a.b.c", "a", ".b.c", "a.b.c", "a.$$$"},  // first dot, not last
      {"", "a.h", "a", ".h", "a.h", "a.$$$"},        // shares a.c's work file
      {"d/", "README", "README", "", "d/README", "d/README.$$$"},  // itself
      {"", ".x", "", ".x", ".x", ".$$$"},
      {"", "x.", "x", ".", "x.", "x.$$$"},
      {"", "x.$$$", "x", ".$$$", "x.$$$", "x.$$$"},  // its own work file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    FileNames names = make_file_names(c.prefix, c.found);
    EXPECT_EQ(c.prefix, names.dir_prefix);
    EXPECT_EQ(c.stem, names.stem);
    EXPECT_EQ(c.ext, names.ext);
    EXPECT_EQ(c.in_path, names.in_path);
    EXPECT_EQ(c.work_path, names.work_path);
    EXPECT_EQ(c.work_path, names.dir_prefix + names.work_name);
  }
}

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
