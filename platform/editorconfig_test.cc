#include "platform/editorconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

// Shown as the keys read, for failures.
void PrintTo(const EditorSettings& s, std::ostream* out) {
  *out << "{style " << static_cast<int>(s.indent_style) << ", size "
       << s.indent_size << (s.indent_size_tab ? " (tab)" : "") << ", tab "
       << s.tab_width << ", labels " << static_cast<int>(s.case_labels)
       << ", continuation " << s.continuation_indent << "}";
}

namespace {

TEST(FullPath, TakesDotsBySpelling) {
  static const struct {
    const char* path;
    bool folder;
    const char* full;
  } cases[] = {
      {"", true, "/w/d/"},                 // the working directory itself
      {"src/", true, "/w/d/src/"},
      {"./src//x/", true, "/w/d/src/x/"},  // "." and empty parts go
      {"../up/", true, "/w/up/"},          // ".." takes the part before
      {"../../../../", true, "/"},         // never above the root
      {"/abs/./b/", true, "/abs/b/"},      // absolute: the cwd is not used
      {"a/b.c", false, "/w/d/a/b.c"},      // a file: no "/" after it
      {"a/../b.c", false, "/w/d/b.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.full, full_path("/w/d", c.path, c.folder));
  }
}

// Through a link, ".." is the parent of the link's target, as opening the
// path finds it; a mask "link/../x/*.c" rewrites the files of that folder.
TEST(FullPath, TakesDotDotAsTheSystemDoes) {
  ScratchDir dir;
  std::string top = std::filesystem::canonical(dir.path).string();
  std::filesystem::create_directories(top + "/other/deep");
  std::filesystem::create_directories(top + "/other/x");
  std::filesystem::create_directories(top + "/proj");
  std::filesystem::create_directory_symlink("../other/deep",
                                            top + "/proj/link");
  static const struct {
    const char* path;
    bool folder;
    const char* full;  // below `top`
  } cases[] = {
      {"proj/link/../x/", true, "/other/x/"},
      {"proj/link/../x/a.c", false, "/other/x/a.c"},
      {"proj/link/..", true, "/other/"},
      {"proj/link/../../proj/./link/", true, "/proj/link/"},  // link kept
      {"proj/link/x/../..", true, "/proj/"},  // nothing at x: by spelling
      {"proj/../other/", true, "/other/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(top + c.full, full_path(top, c.path, c.folder));
  }
}

TEST(SimpleSection, TakesOnlyPatternsItCanMatch) {
  using Alts = std::vector<std::string>;
  static const struct {
    const char* pattern;
    Alts alternatives;  // empty: left to the library
  } cases[] = {
      {"*", {"*"}},
      {"*.c", {"*.c"}},
      {"Makefile", {"Makefile"}},
      {"*.{c,h}", {"*.c", "*.h"}},
      {"{Makefile,*.mk}", {"Makefile", "*.mk"}},
      {"*.[ch]", {"*.[ch]"}},
      {"[!a-z]*.?", {"[!a-z]*.?"}},
      {"**.c", {}},          // "**" also crosses folders
      {"src/*.c", {}},       // a path: matched from the file's folder
      {"*.{1..3}", {}},      // a range of numbers
      {"*.{c}", {}},         // one alternative: literal braces
      {"*.{c,{h,x}}", {}},   // nested braces
      {"*.{c,}", {}},        // an empty alternative
      {"\\*.c", {}},         // an escape
      {"[^a]", {}},          // "^" as a negation
      {"[a-]", {}},          // a range without its end
      {"[]", {}},
      {"a,b", {}},           // a comma outside braces
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.alternatives, simple_section(c.pattern));
  }
}

TEST(MatchSection, MatchesByteByByte) {
  static const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},
      {"*", ".hidden", true},  // "*" matches a leading "." too
      {"*.c", "a.c", true},
      {"*.c", ".c", true},
      {"*.c", "a.cc", false},
      {"*.c", "a.C", false},   // case counts
      {"*.{c,h}", "x.h", true},
      {"*.[ch]", "x.h", true},
      {"*.[ch]", "x.o", false},
      {"[!a-c]*", "b.c", false},
      {"[!a-c]*", "d.c", true},
      {"?.c", "\xC3\xA9.c", false},  // "?" is one byte, not one letter
      {"??.c", "\xC3\xA9.c", true},
      {"Makefile", "Makefile", true},
      {"Makefile", "Makefile.am", false},
      {"test_*.c", "test_a.c", true},
      {"*a*b", "xaab", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(c.match, match_section(simple_section(c.pattern), c.name));
  }
}

// A scratch tree whose top says root = true, so no .editorconfig above the
// temporary folder counts.
struct ConfigTree : ::testing::Test {
  ScratchDir dir;
  std::string top() const { return full_path(dir.path, "", true); }
  void config(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(dir.at(folder));
    write_file(dir.at(folder) + "/.editorconfig", text);
  }
  EditorSettings settings(EditorConfigs* configs, const std::string& folder,
                          const std::string& name) {
    EditorSettings found;
    ConfigError error;
    EXPECT_TRUE(editorconfig_settings(configs, full_path(top(), folder, true),
                                      name, &found, &error))
        << error.file << ":" << error.line << ": " << error.why;
    return found;
  }
};

constexpr auto SPACE = IndentStyle::kSpace;
constexpr auto TAB = IndentStyle::kTab;
constexpr auto UNSET = IndentStyle::kUnset;
constexpr auto SWITCH = CaseLabelsSetting::kSwitch;
constexpr auto INSIDE = CaseLabelsSetting::kInside;
constexpr auto NO_LABELS = CaseLabelsSetting::kUnset;

TEST_F(ConfigTree, ReadsEachKey) {
  static const struct {
    const char* note;
    const char* text;  // after "root = true" and "[*]"
    EditorSettings want;
  } cases[] = {
      {"spaces", "indent_style = space\nindent_size = 4\n",
       {SPACE, 4, false, 4, NO_LABELS}},  // tab_width follows indent_size
      {"tabs", "indent_style = tab\n", {TAB, -1, true, -1, NO_LABELS}},
      {"tabs of 4", "indent_style = tab\ntab_width = 4\n",
       {TAB, 4, false, 4, NO_LABELS}},
      {"size tab", "indent_size = tab\ntab_width = 8\n",
       {UNSET, 8, false, 8, NO_LABELS}},
      {"mixed", "indent_style = space\nindent_size = 2\ntab_width = 8\n",
       {SPACE, 2, false, 8, NO_LABELS}},
      {"upper case", "INDENT_STYLE = Tab\nIndent_Size = 3\n",
       {TAB, 3, false, 3, NO_LABELS}},
      {"labels", "zandrove_case_labels = inside\n",
       {UNSET, -1, false, -1, INSIDE}},
      {"labels, switch", "zandrove_case_labels = Switch\n",
       {UNSET, -1, false, -1, SWITCH}},
      {"bad labels", "zandrove_case_labels = maybe\n", {}},
      {"continuation", "zandrove_continuation_indent = 4\n",
       {UNSET, -1, false, -1, NO_LABELS, 4}},
      {"continuation 0", "zandrove_continuation_indent = 0\n",
       {UNSET, -1, false, -1, NO_LABELS, 0}},
      {"continuation too big", "zandrove_continuation_indent = 17\n", {}},
      {"bad continuation", "zandrove_continuation_indent = two\n", {}},
      {"bad size", "indent_size = x\n", {}},
      {"size too big", "indent_size = 17\n", {}},
      {"size 0", "indent_size = 0\ntab_width = 8\n",
       {UNSET, 0, false, 8, NO_LABELS}},
      {"tab width 0", "tab_width = 0\n", {}},
      {"bad style", "indent_style = spaces\n", {}},
      {"unset", "indent_size = 4\n[*.c]\nindent_size = unset\n", {}},
      {"comment", "indent_size = 2 ; two\n", {UNSET, 2, false, 2, NO_LABELS}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    config("", std::string("root = true\n[*]\n") + c.text);
    EditorConfigs configs;
    EXPECT_EQ(c.want, settings(&configs, "", "a.c"));
  }
}

TEST_F(ConfigTree, SectionsAndLevels) {
  config("", "root = true\n"
             "[*]\nindent_size = 8\n"
             "[*.{c,h}]\nindent_style = space\nindent_size = 4\n"
             "zandrove_case_labels = switch\n"
             "[*.java]\nindent_style = tab\ntab_width = 4\n"
             "[Makefile]\nindent_style = tab\n"
             "[lib/**.c]\nindent_size = 2\n");
  config("lib/zip", "[*.c]\nzandrove_case_labels = inside\n"
                    "[test_*.c]\nindent_size = 6\n");
  config("vendor", "root = true\n[*.c]\nindent_style = tab\n");
  static const struct {
    const char* folder;
    const char* name;
    EditorSettings want;
  } cases[] = {
      {"", "a.c", {SPACE, 4, false, 4, SWITCH}},
      {"", "a.h", {SPACE, 4, false, 4, SWITCH}},
      {"", "A.java", {TAB, 8, false, 4, NO_LABELS}},  // [*] gave the size
      {"", "Makefile", {TAB, 8, false, 8, NO_LABELS}},  // [*] gave 8
      {"", "a.txt", {UNSET, 8, false, 8, NO_LABELS}},
      {"src/", "a.c", {SPACE, 4, false, 4, SWITCH}},  // a folder without one
      {"lib/", "a.c", {SPACE, 2, false, 2, SWITCH}},  // a path pattern
      {"lib/", "a.h", {SPACE, 4, false, 4, SWITCH}},
      {"lib/zip/", "a.c", {SPACE, 2, false, 2, INSIDE}},  // the closer wins
      {"lib/zip/", "test_a.c", {SPACE, 6, false, 6, INSIDE}},
      {"lib/zip/", "a.h", {SPACE, 4, false, 4, SWITCH}},
      {"vendor/", "a.c", {TAB, -1, true, -1, NO_LABELS}},  // its own root
      {"vendor/", "a.h", {}},
  };
  EditorConfigs shared;  // keeps what it learnt from case to case
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + c.name);
    EditorConfigs fresh;
    EXPECT_EQ(c.want, settings(&fresh, c.folder, c.name));
    EXPECT_EQ(c.want, settings(&shared, c.folder, c.name));
  }
}

// Names that the same sections match share what the library said; the
// library is asked once for each such set, and not at all without any
// .editorconfig.
TEST_F(ConfigTree, AsksTheLibraryOncePerSetOfSections) {
  std::filesystem::create_directories(dir.at("none/deeper"));
  EditorConfigs configs;
  for (const char* name : {"a.c", "b.c", "c.h"}) {
    settings(&configs, "none/deeper/", name);
  }
  // None here; above the scratch folder there may be some.
  bool above = false;
  for (std::string folder = top(); folder != "/";) {
    folder = full_path(folder, "..", true);
    struct stat st;
    above = above || stat((folder + ".editorconfig").c_str(), &st) == 0;
  }
  if (!above) {
    EXPECT_EQ(0, configs.asked);
  }
  config("", "root = true\n[*]\nindent_size = 8\n[*.{c,h}]\nindent_size = 4\n"
             "[Makefile]\nindent_style = tab\n");
  configs = EditorConfigs();
  for (const char* name : {"a.c", "b.c", "c.h", "d.h", "x.txt", "y.txt",
                           "Makefile"}) {
    settings(&configs, "", name);
    settings(&configs, "sub/", name);  // the same files apply
  }
  EXPECT_EQ(3, configs.asked);  // {*, *.c}, {*}, {*, Makefile}
  // A pattern it cannot match itself: the library for every name.
  config("sub", "[src/*.c]\nindent_size = 2\n");
  configs = EditorConfigs();
  for (const char* name : {"a.c", "b.c", "c.c"}) settings(&configs, "sub/", name);
  EXPECT_EQ(3, configs.asked);
}

// Each section sets its own width, so the last one that matches shows: the
// matching done here must agree with the library's on every name.
TEST_F(ConfigTree, MatchesAsTheLibraryDoes) {
  static const char* const patterns[] = {
      "*", "*.c", "Makefile", "*.{c,h}", "{Makefile,*.mk}", "*.[ch]",
      "[!a-z]*.?", "test_*.c", "*a*b", "?.c", "??.c", "[A-Z]*", ".*"};
  static const char* const names[] = {
      "a.c", "b.h", "Makefile", "x.mk", "Z.o", "test_1.c", "xaab", "k.c",
      "\xC3\xA9.c", ".hidden", "a.cc", "README", "1.x", ".c"};
  std::string text = "root = true\n";
  int width = 0;
  for (const char* pattern : patterns) {
    ASSERT_FALSE(simple_section(pattern).empty()) << pattern;
    text += std::string("[") + pattern + "]\nindent_size = " +
            std::to_string(++width) + "\n";
  }
  config("", text);
  EditorConfigs shared;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EditorConfigs fresh;
    EditorSettings want = settings(&fresh, "", name);
    EXPECT_EQ(want, settings(&shared, "", name));
    EXPECT_EQ(1, fresh.asked);
  }
  EXPECT_LT(shared.asked, static_cast<int>(std::size(names)));
}

TEST_F(ConfigTree, NamesAMalformedFileAndItsLine) {
  static const struct {
    const char* note;
    const char* folder;  // where the bad file is; the asking is in "a/b/"
    const char* text;
    int line;
  } cases[] = {
      {"no =", "a/b", "root = true\n[*]\nindent_size 4\n", 3},
      {"no ]", "a/b", "root = true\n\n[*.c\nindent_size = 4\n", 3},
      {"above", "a", "root = true\n[*]\nindent_size\n", 3},
      // Above a root too: the library reads every one up to "/".
      {"above a root", "", "[*]\n\n\n\n= 4\nsize\n", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::filesystem::remove_all(dir.at("a"));
    write_file(dir.at(".editorconfig"), "root = true\n");
    config("a/b", "root = true\n[*]\nindent_size = 2\n");
    config(c.folder, c.text);
    std::string folder = full_path(top(), "a/b/", true);
    std::string file = full_path(top(), c.folder, true) + ".editorconfig";
    for (bool check : {true, false}) {
      EditorConfigs configs;
      ConfigError error;
      EditorSettings found;
      EXPECT_FALSE(check ? editorconfig_check(&configs, folder, &error)
                         : editorconfig_settings(&configs, folder, "x.c",
                                                 &found, &error));
      EXPECT_EQ(file, error.file);
      EXPECT_EQ(c.line, error.line);
    }
  }
}

TEST_F(ConfigTree, ChecksEachFileOnce) {
  config("", "root = true\n[*]\nindent_size = 2\n");
  for (const char* folder : {"a", "a/b", "c"}) {
    std::filesystem::create_directories(dir.at(folder));
  }
  EditorConfigs configs;
  ConfigError error;
  for (const char* folder : {"", "a/", "a/b/", "c/"}) {
    EXPECT_TRUE(editorconfig_check(&configs, full_path(top(), folder, true),
                                   &error));
  }
  std::int64_t first = configs.asked;
  EXPECT_LE(first, 1);
  config("a/b", "[*.c]\nindent_size = 3\n");  // a new one is checked
  configs.chain.clear();
  EXPECT_TRUE(editorconfig_check(&configs, full_path(top(), "a/b/", true),
                                 &error));
  EXPECT_EQ(first + 1, configs.asked);
}

TEST_F(ConfigTree, RefusesAFifoWithoutWaiting) {
  ASSERT_EQ(0, mkfifo(dir.at(".editorconfig").c_str(), 0600));
  EditorConfigs configs;
  ConfigError error;
  EditorSettings found;
  EXPECT_FALSE(editorconfig_check(&configs, top(), &error));
  EXPECT_EQ(top() + ".editorconfig", error.file);
  EXPECT_EQ("not a regular file", error.why);
  EXPECT_FALSE(editorconfig_settings(&configs, top(), "a.c", &found, &error));
}

TEST_F(ConfigTree, AFolderNamedLikeTheFileReadsAsEmpty) {
  std::filesystem::create_directories(dir.at(".editorconfig"));
  EditorConfigs configs;
  ConfigError error;
  EXPECT_TRUE(editorconfig_check(&configs, top(), &error));
}

}  // namespace
