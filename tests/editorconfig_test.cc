// The built tool on trees whose .editorconfig files say how they are
// indented: under --code each file takes its own, options win, the default
// rule reads none, and a malformed one stops the run before any file is
// touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_tool.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Two levels: the top says 4 columns for .c and 2 for .h, "sub" 8 for .c.
// a.c leaves one level open, which the next files carry.
struct ConfigTreeRun : ::testing::Test {
  ScratchDir dir;
  void SetUp() override {
    fs::create_directories(dir.at("sub"));
    write_file(dir.at(".editorconfig"),
               "root = true\n"
               "[*.c]\nindent_style = space\nindent_size = 4\n"
               "[*.h]\nindent_size = 2\n");
    write_file(dir.at("sub/.editorconfig"), "[*.c]\nindent_size = 8\n");
    write_file(dir.at("a.c"), "{\nx;\n");
    write_file(dir.at("a.h"), "y;\n");
    write_file(dir.at("sub/b.c"), "z;\n}\nw;\n");
  }
  // The bodies of a.c, a.h and sub/b.c.
  Names bodies() const {
    Names out;
    for (const char* name : {"a.c", "a.h", "sub/b.c"}) {
      std::string text = without_stamp(read_file(dir.at(name)));
      std::string header = header_for(fs::path(name).filename().string());
      out.push_back(text.rfind(header, 0) == 0 ? text.substr(header.size())
                                               : "unchanged: " + text);
    }
    return out;
  }
  // Where the tool finds the folder: the working directory as the kernel
  // names it.
  std::string full(const std::string& name) const {
    return fs::canonical(dir.path).string() + "/" + name;
  }
};

TEST_F(ConfigTreeRun, EachFileTakesItsOwn) {
  ToolRun run = run_tool({"-r", "-c", "*.[ch]"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.errors);
  // One level open goes from file to file as one level of each file's
  // width.
  EXPECT_EQ((Names{"{\n    x;\n", "  y;\n", "        z;\n}\nw;\n"}), bodies());
}

// A .java file continues statements two levels in, a .c file one.
TEST_F(ConfigTreeRun, JavaContinuesTwoLevels) {
  const std::string body = "{\nx =\na;\n}\n";
  write_file(dir.at("a.c"), body);
  write_file(dir.at("B.java"), body);
  ToolRun run = run_tool({"-r", "-c", "--per-file", "a.c", "B.java"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.errors);
  EXPECT_EQ(header_for("a.c") + "{\n    x =\n        a;\n}\n",
            without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ(header_for("B.java") + "{\n   x =\n         a;\n}\n",
            without_stamp(read_file(dir.at("B.java"))));
}

TEST_F(ConfigTreeRun, OptionsWin) {
  ToolRun run = run_tool({"-r", "-c", "--indent=3", "*.[ch]"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ((Names{"{\n   x;\n", "   y;\n", "   z;\n}\nw;\n"}), bodies());
}

TEST_F(ConfigTreeRun, PerFile) {
  ToolRun run = run_tool({"-r", "-c", "--per-file", "*.[ch]"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ((Names{"{\n    x;\n", "y;\n", "z;\n}\nw;\n"}), bodies());
}

// Indentation as tabs of tab_width columns, then spaces; a comment's lines
// stand by columns counted with that width.
TEST_F(ConfigTreeRun, TabsWhereAsked) {
  write_file(dir.at("sub/.editorconfig"),
             "[*.c]\nindent_style = tab\ntab_width = 4\nindent_size = 2\n");
  write_file(dir.at("sub/b.c"), "{\n{\n{\nx; /* a\nb */\n}\n}\n}\n");
  ToolRun run = run_tool({"-r", "-c", "--per-file", "*.[ch]"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("{\n  {\n\t{\n\t  x; /* a\n\t\t\tb */\n\t}\n  }\n}\n",
            bodies()[2]);
  run = run_tool({"-c", "--tabs", "--indent=4", "a.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("{\n\tx;\n", bodies()[0]);
}

// A continuation width of the project's own, beside its level width; the
// default rule reads none.
TEST_F(ConfigTreeRun, ContinuationWidth) {
  write_file(dir.at("sub/.editorconfig"),
             "[*.c]\nindent_size = 2\nzandrove_continuation_indent = 4\n");
  write_file(dir.at("sub/b.c"), "{\nx =\ny;\nf(\nz);\n}\n");
  ToolRun run = run_tool({"-r", "-c", "--per-file", "*.[ch]"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("{\n  x =\n      y;\n  f(\n      z);\n}\n", bodies()[2]);
}

TEST_F(ConfigTreeRun, TheDefaultRuleReadsNone) {
  write_file(dir.at("sub/.editorconfig"), "[*.c\n");  // not even this one
  ToolRun run = run_tool({"-r", "*.[ch]"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.errors);
  EXPECT_EQ((Names{"{\n   x;\n", "   y;\n", "   z;\n}\nw;\n"}), bodies());
}

// Every mode stops before the first file, whichever folder holds the
// malformed file, and says where.
TEST_F(ConfigTreeRun, AMalformedFileStopsTheRunFirst) {
  static const struct {
    const char* file;
    const char* text;
    int line;
  } bad[] = {
      {"sub/.editorconfig", "[*.c]\nindent_size\n", 2},  // the last folder
      {".editorconfig", "root = true\n[*.c\n", 2},
  };
  for (const auto& b : bad) {
    for (const Names& mode : {Names{}, Names{"-n"}, Names{"--check"},
                              Names{"--diff"}, Names{"-k"}}) {
      SCOPED_TRACE(std::string(b.file) + " " + ::testing::PrintToString(mode));
      SetUp();
      write_file(dir.at(b.file), b.text);
      Names args = mode;
      args.insert(args.end(), {"-r", "-c", "*.[ch]"});
      ToolRun run = run_tool(args, dir.path);
      EXPECT_EQ(2, run.status);
      bool report = mode.empty() || mode[0] == "-n" || mode[0] == "-k";
      EXPECT_EQ(report ? kBanner + "\n\n" : "", run.output);
      std::string dry = mode.empty() || mode[0] != "-n"
                            ? ""
                            : "zandrove: dry run: nothing was changed\n";
      EXPECT_EQ("zandrove: " + full(b.file) + ":" + std::to_string(b.line) +
                    ": not a [section], a name = value line or a comment\n" +
                    dry,
                run.errors);
      EXPECT_EQ((Names{"unchanged: {\nx;\n", "unchanged: y;\n",
                       "unchanged: z;\n}\nw;\n"}),
                bodies());
      EXPECT_EQ((Names{".editorconfig", "a.c", "a.h", "sub"}),
                folder_names(dir.path));
    }
  }
}

// Only the folders whose files the run rewrites count.
TEST_F(ConfigTreeRun, AMalformedFileNoMatchedFileUsesIsNotRead) {
  for (const char* folder : {".git", "vendor", "empty"}) {
    fs::create_directories(dir.at(folder));
    write_file(dir.at(folder) + "/.editorconfig", "[*.c\n");
  }
  write_file(dir.at("vendor/v.c"), "v;\n");
  ToolRun run = run_tool({"-r", "-c", "--exclude=vendor", "*.[ch]"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.errors);
  EXPECT_EQ("v;\n", read_file(dir.at("vendor/v.c")));
  // Without -r, the folders of the masks alone.
  ToolRun flat = run_tool({"-c", "a.c"}, dir.path);
  EXPECT_EQ(0, flat.status);
  write_file(dir.at(".editorconfig"), "[*.c\n");
  flat = run_tool({"-c", "sub/*.c"}, dir.path);  // read above sub too
  EXPECT_EQ(2, flat.status);
}

// A mask whose ".." follows a link names the folder above the link's
// target, as the system opens it: its files take that folder's settings,
// not those of a folder the spelling names.
TEST_F(ConfigTreeRun, DotDotThroughALinkTakesTheOpenedFoldersSettings) {
  fs::create_directories(dir.at("other/deep"));
  fs::create_directories(dir.at("other/x"));
  write_file(dir.at("other/.editorconfig"),
             "root = true\n[*.c]\nindent_size = 2\n");
  write_file(dir.at("other/x/o.c"), "{\nx;\n");
  fs::create_directory_symlink("../other/deep", dir.at("sub/link"));
  ToolOptions input;
  input.input = "{\nx;\n";
  for (const Names& mode : {Names{"sub/link/../x/*.c"},
                            Names{"--stdin-name=sub/link/../x/s.c", "-"}}) {
    SCOPED_TRACE(mode.back());
    Names args = {"-c", "--per-file", "--diff"};
    args.insert(args.end(), mode.begin(), mode.end());
    ToolRun run = run_tool(args, dir.path, input);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.errors);
    EXPECT_NE(std::string::npos, run.output.find("\n+  x;\n")) << run.output;
  }
  EXPECT_EQ("{\nx;\n", read_file(dir.at("other/x/o.c")));
}

// Standard input takes the .editorconfig of the path the editor names.
TEST_F(ConfigTreeRun, StandardInputByItsName) {
  ToolOptions input;
  input.input = "{\nx;\n";
  ToolRun run = run_tool({"-c", "--stdin-name=sub/s.c", "-"}, dir.path, input);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(header_for("s.c") + "{\n        x;\n", without_stamp(run.output));
  run = run_tool({"-c", "-"}, dir.path, input);  // no name: no settings
  EXPECT_EQ(header_for("stdin") + "{\n   x;\n", without_stamp(run.output));
  // A path that names no file: the options still hold.
  run = run_tool({"-c", "--tabs", "--indent=8", "--stdin-name=sub/", "-"},
                 dir.path, input);
  EXPECT_EQ(0, run.status);
  EXPECT_TRUE(without_stamp(run.output).ends_with("{\n\tx;\n"))
      << run.output;
  write_file(dir.at("sub/.editorconfig"), "x\n");
  run = run_tool({"-c", "--stdin-name=sub/s.c", "-"}, dir.path, input);
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ("zandrove: " + full("sub/.editorconfig") +
                ":1: not a [section], a name = value line or a comment\n",
            run.errors);
}

}  // namespace
