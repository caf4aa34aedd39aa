#include "app/masks.h"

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

}  // namespace
