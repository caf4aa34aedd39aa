#include "app/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine line_of(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("zandrove")};
  for (std::string& a : args) argv.push_back(a.data());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

constexpr auto SPACE = IndentStyle::kSpace;
constexpr auto TAB = IndentStyle::kTab;
constexpr auto UNSET = IndentStyle::kUnset;
constexpr auto NO_LABELS = CaseLabelsSetting::kUnset;
constexpr auto INSIDE = CaseLabelsSetting::kInside;

TEST(ChooseLayout, OptionsWinAndTheDefaultRuleIgnoresTheFile) {
  static const struct {
    const char* note;
    std::vector<std::string> args;
    EditorSettings found;
    int step;
    bool tabs;
    int tab_width;
    CaseLabels labels;
  } cases[] = {
      {"nothing said", {"-c"}, {}, 3, false, 8, CaseLabels::kSwitch},
      {"default rule", {}, {TAB, 4, false, 4, INSIDE}, 3, false, 8,
       CaseLabels::kSwitch},
      {"default rule, --indent", {"--indent=5"}, {SPACE, 4, false, 4, NO_LABELS},
       5, false, 8, CaseLabels::kSwitch},
      {"spaces", {"-c"}, {SPACE, 4, false, 4, NO_LABELS}, 4, false, 4,
       CaseLabels::kSwitch},
      {"tabs, a tab per level", {"-c"}, {TAB, -1, true, -1, NO_LABELS}, 8,
       true, 8, CaseLabels::kSwitch},
      {"tabs of 4", {"-c"}, {TAB, 4, false, 4, NO_LABELS}, 4, true, 4,
       CaseLabels::kSwitch},
      {"2 columns, tabs of 8", {"-c"}, {TAB, 2, false, 8, NO_LABELS}, 2, true,
       8, CaseLabels::kSwitch},
      {"size tab, no style", {"-c"}, {UNSET, -1, true, -1, NO_LABELS}, 8,
       false, 8, CaseLabels::kSwitch},
      {"labels", {"-c"}, {UNSET, -1, false, -1, INSIDE}, 3, false, 8,
       CaseLabels::kInside},
      {"--indent wins", {"-c", "--indent=2"}, {SPACE, 4, false, 4, NO_LABELS},
       2, false, 4, CaseLabels::kSwitch},
      {"--indent=3 wins too", {"-c", "--indent=3"},
       {SPACE, 4, false, 4, NO_LABELS}, 3, false, 4, CaseLabels::kSwitch},
      {"--tabs wins", {"-c", "--tabs"}, {SPACE, 4, false, 4, NO_LABELS}, 4,
       true, 4, CaseLabels::kSwitch},
      {"--tabs alone", {"-c", "--tabs"}, {}, 8, true, 8, CaseLabels::kSwitch},
      {"--tabs --indent=4", {"-c", "--tabs", "--indent=4"}, {}, 4, true, 4,
       CaseLabels::kSwitch},
      {"--case-labels wins", {"-c", "--case-labels=switch"},
       {UNSET, -1, false, -1, INSIDE}, 3, false, 8, CaseLabels::kSwitch},
      {"--case-labels=inside", {"-c", "--case-labels=inside"}, {}, 3, false, 8,
       CaseLabels::kInside},
      {"width 0", {"-c"}, {TAB, 0, false, 8, NO_LABELS}, 0, true, 8,
       CaseLabels::kSwitch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    FileLayout layout = choose_layout(line_of(c.args), c.found, "a.c");
    EXPECT_EQ(c.step, layout.indent_step);
    EXPECT_EQ(c.tabs, layout.style.tabs);
    EXPECT_EQ(c.tab_width, layout.style.tab_width);
    EXPECT_EQ(c.labels, layout.style.case_labels);
  }
}

TEST(ChooseLayout, ContinuationFromTheFileUnderCodeOnly) {
  EditorSettings four{SPACE, 2, false, 2, NO_LABELS, 4};
  EXPECT_EQ(4, choose_layout(line_of({"-c"}), four, "a.c").style.continuation);
  EXPECT_EQ(4, choose_layout(line_of({"-c", "--indent=3"}), four, "a.c")
                   .style.continuation);
  EXPECT_EQ(-1, choose_layout(line_of({}), four, "a.c").style.continuation);
  EXPECT_EQ(-1, choose_layout(line_of({"-c"}), {}, "a.c").style.continuation);
}

// Under --code a .java file continues two levels in, unless its settings
// give a width.
TEST(ChooseLayout, JavaContinuesTwoLevels) {
  EditorSettings four{SPACE, 2, false, 2, NO_LABELS, 4};
  static const struct {
    std::vector<std::string> args;
    const char* name;
    int continuation;
  } cases[] = {
      {{"-c"}, "A.java", 6},
      {{"-c", "--indent=4"}, "src/a/B.java", 8},
      {{"-c"}, "a.c", -1},
      {{"-c"}, "a.java.c", -1},
      {{"-c"}, "A.JAVA", -1},
      {{"-c"}, "", -1},
      {{}, "A.java", -1},  // the default rule has no such setting
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeStyle style = choose_layout(line_of(c.args), {}, c.name).style;
    EXPECT_EQ(c.continuation, style.continuation);
    EXPECT_EQ(c.continuation, style.file_continuation);
    // A list's items one level in.
    EXPECT_EQ(c.continuation < 0 ? -1 : c.continuation / 2, style.list_indent);
  }
  CodeStyle keyed = choose_layout(line_of({"-c"}), four, "A.java").style;
  EXPECT_EQ(4, keyed.continuation);
  EXPECT_EQ(4, keyed.file_continuation);
  EXPECT_EQ(2, keyed.list_indent);
}

// Under --code a C++ file (by its name) whose level is narrower than 4
// columns continues 4 columns in, its lists' items too, and a .h file from
// where its code shows C++; wider levels, C and a width from the settings
// keep theirs.
TEST(ChooseLayout, CxxContinuesFourColumnsAtNarrowLevels) {
  EditorSettings six{SPACE, 2, false, 2, NO_LABELS, 6};
  static const struct {
    std::vector<std::string> args;
    const char* name;
    int continuation;
    int cxx_continuation = -1;
  } cases[] = {
      {{"-c", "--indent=2"}, "a.cc", 4},
      {{"-c", "--indent=2"}, "src/a.cpp", 4},
      {{"-c", "--indent=3"}, "a.hpp", 4},
      {{"-c", "--indent=1"}, "a.cxx", 4},
      {{"-c", "--indent=2"}, "a.hh", 4},
      {{"-c", "--indent=2"}, "a.C", 4},
      {{"-c", "--indent=4"}, "a.cc", -1},  // a level is wide enough
      {{"-c", "--indent=8"}, "a.cpp", -1},
      {{"-c", "--indent=0"}, "a.cc", -1},
      {{"-c", "--indent=2"}, "a.c", -1},  // C keeps one level
      {{"-c", "--indent=2"}, "a.h", -1, 4},  // C shares headers
      {{"-c", "--indent=3"}, "inc/a.h", -1, 4},
      {{"-c", "--indent=4"}, "a.h", -1},
      {{"-c", "--indent=2"}, "a.java.h", -1, 4},
      {{"--indent=2"}, "a.h", -1},
      {{"-c", "--indent=2"}, "a.cc.orig", -1},
      {{"-c", "--indent=2"}, "a.CC", -1},
      {{"--indent=2"}, "a.cc", -1},  // the default rule has no such setting
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeStyle style = choose_layout(line_of(c.args), {}, c.name).style;
    EXPECT_EQ(c.continuation, style.continuation);
    EXPECT_EQ(c.cxx_continuation, style.cxx_continuation);
    // At file level as inside a function.
    EXPECT_EQ(c.continuation, style.file_continuation);
    // public: and its kin half a level in from the class.
    std::int64_t half = choose_layout(line_of(c.args), {}, c.name).indent_step / 2;
    EXPECT_EQ(c.continuation < 0 ? -1 : half, style.access_indent);
    EXPECT_EQ(c.cxx_continuation < 0 ? -1 : half, style.cxx_access_indent);
    EXPECT_EQ(-1, style.list_indent);  // a list's items as a continuation
  }
  // A width from the settings wins.
  EXPECT_EQ(6, choose_layout(line_of({"-c"}), six, "a.cc").style.continuation);
  CodeStyle header = choose_layout(line_of({"-c"}), six, "a.h").style;
  EXPECT_EQ(6, header.continuation);
  EXPECT_EQ(-1, header.cxx_continuation);
}

TEST(CarriedIndent, KeepsTheLevels) {
  static const struct {
    std::int64_t indent, from, to, want;
  } cases[] = {
      {8, 4, 2, 4},   // two levels
      {6, 3, 8, 16},
      {-6, 3, 4, -8}, // more closed than opened: still whole levels
      {5, 5, 5, 5},   // the same width: as it was
      {0, 0, 4, 0},   // no levels are known at width 0
      {9, 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.indent);
    EXPECT_EQ(c.want, carried_indent(c.indent, c.from, c.to));
  }
}

}  // namespace
