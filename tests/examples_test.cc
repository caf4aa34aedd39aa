// Every example the README, --help and the man page give, run as written:
// in a shell, in a scratch tree, with the built tool first on PATH. Each
// example's lines must appear in the texts that show them, so an example
// cannot change there without changing here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_tool.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

enum Shown { kReadme = 1, kHelp = 2, kMan = 4 };

struct Example {
  std::vector<std::string> lines;  // as written, run one after another
  int shown;                       // where they are shown: Shown bits
  std::string scene;  // shell lines that make the scene (besides the tree)
  std::string input;  // standard input
  int status;         // the exit status of the last line
  std::string after;  // shell lines that must then succeed
};

// The tree every example starts from: C sources and headers that are not
// indented, at the top, in src/, lib/, include/ and a vendor/ folder.
const char kTree[] =
    "mkdir src lib include vendor sub\n"
    "printf 'int main(void) {\\nrun();\\n}\\n' > main.c\n"
    "printf '{\\nx;\\n}\\n' > src/a.c\n"
    "printf '{\\ny;\\n}\\n' > src/a.cc\n"
    "printf 'class X {\\nint x;\\n}\\n' > src/X.java\n"
    "printf '  h;\\n' > lib/a.h\n"
    "printf '  h;\\n' > include/b.h\n"
    "printf '  v;\\n' > vendor/v.c\n"
    "printf '{\\nz;\\n}\\n' > sub/z.c\n";

// Whether the scratch tree's files are each as a run leaves them.
const char kIndented[] = "zandrove -r --check '*.[ch]'\n";

// Files a real run would have changed are unchanged.
const char kUntouched[] =
    "grep -qx 'x;' src/a.c && grep -qx 'run();' main.c\n";

// A git repository holding the tree, for the pre-commit hook.
const char kRepository[] =
    "git init -q . && git add . &&"
    " git -c user.name=t -c user.email=t@t commit -qm tree\n";

// The hook, as the texts give it: a pipe continued on a second line.
const char kHook1[] =
    "git diff --cached --name-only -z --diff-filter=d -- '*.c' |";
const char kHook2[] = "xargs -0 zandrove --check --";

const Example kExamples[] = {
    {{"zandrove 'src/*.c'"}, kReadme | kMan, "", "", 0,
     "zandrove --check 'src/*.c' && grep -qx 'run();' main.c"},
    {{"zandrove 'src/*.java'"}, kHelp, "", "", 0,
     "zandrove --check 'src/*.java'"},
    {{"zandrove src/*.c lib/*.h"}, kReadme, "", "", 0,
     "zandrove --check src/a.c lib/a.h"},
    {{"zandrove src/*.c include/*.h"}, kMan, "", "", 0,
     "zandrove --check src/a.c include/b.h"},
    {{"zandrove -n '*.c'"}, kReadme, "", "", 0, kUntouched},
    {{"zandrove -n '*.[ch]'"}, kMan, "", "", 0, kUntouched},
    {{"zandrove"}, kReadme, "", "*.c\n", 0, "zandrove --check '*.c'"},
    {{"zandrove -c --per-file --indent=4 'src/*.cc'"}, kMan, "", "", 0,
     "grep -qx '    y;' src/a.cc"},
    {{"zandrove -- -old.c"}, kMan, "printf '  o;\\n' > -old.c", "", 0,
     "zandrove --check -- -old.c"},
    {{"zandrove -- *"}, kReadme | kHelp | kMan, "printf '  n;\\n' > -n", "", 0,
     "zandrove --check -- -n main.c"},
    {{"zandrove -r -k --exclude=vendor '*.[ch]'"}, kReadme | kHelp | kMan, "",
     "", 0, "zandrove -r --check --exclude=vendor '*.[ch]' && "
     "grep -qx '  v;' vendor/v.c"},
    // A CI step fails on a tree that is not indented, and passes on one
    // that is.
    {{"zandrove -r --check '*.[ch]'"}, kReadme | kMan, "", "", 1, kUntouched},
    {{"zandrove -r --check '*.[ch]'"}, kReadme | kMan,
     "zandrove -r '*.[ch]' > /dev/null", "", 0, ""},
    {{"zandrove -r --check '*.c'"}, kHelp, "", "", 1, kUntouched},
    {{"zandrove -r --check '*.c'"}, kHelp, "zandrove -r '*.c' > /dev/null", "",
     0, ""},
    // Review, then apply: on a tree with changes and on one without.
    {{"zandrove -r --diff '*.[ch]' > out", "patch -p0 < out"},
     kReadme | kMan, "", "", 0, kIndented},
    {{"zandrove -r --diff '*.[ch]' > out", "patch -p0 < out"},
     kReadme | kMan, "zandrove -r '*.[ch]' > /dev/null", "", 0, kIndented},
    {{"zandrove -r --diff '*.c' > out", "patch -p0 < out"}, kHelp, "", "", 0,
     "zandrove -r --check '*.c'"},
    // The pre-commit hook: nothing staged, or no C file, lets the commit
    // go on; a staged C file that is not indented stops it, whatever its
    // name; one staged for removal is not looked for.
    {{kHook1, kHook2}, kReadme | kHelp | kMan, std::string(kRepository), "",
     0, ""},
    {{kHook1, kHook2}, kReadme | kHelp | kMan,
     std::string(kRepository) + "echo notes > notes.txt && git add notes.txt",
     "", 0, ""},
    {{kHook1, kHook2}, kReadme | kHelp | kMan,
     std::string(kRepository) + "printf '  s;\\n' > 'my file.c' && "
     "git add 'my file.c'", "", 123, ""},
    {{kHook1, kHook2}, kReadme | kHelp | kMan,
     std::string(kRepository) + "zandrove src/a.c > /dev/null && "
     "git rm -q sub/z.c && git add src/a.c", "", 0, ""},
    {{kHook1, kHook2}, kReadme | kHelp | kMan,
     std::string(kRepository) + "git add main.c && printf x >> main.c && "
     "git add main.c", "", 123, ""},
    {{"zandrove --stdin-name=main.c - < main.c"}, kReadme | kHelp | kMan, "",
     "", 0,
     "head -1 ../output | grep -q 'File: main' && "
     "grep -qx '   run();' ../output && grep -qx 'run();' main.c"},
};

// The man page's text with its escapes for "-" and "'" undone.
std::string plain_man(std::string text) {
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}}) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return text;
}

// Whether `text` shows `line` whole: followed by a blank, a line's end or
// a closing quote.
bool shows(const std::string& text, const std::string& line) {
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos;
       ++at) {
    char next = at + line.size() < text.size() ? text[at + line.size()] : '\n';
    if (next == ' ' || next == '\n' || next == '"') return true;
  }
  return false;
}

// Runs `script` with sh in `dir`/t, the tool first on PATH, its standard
// output to `dir`/`output`; its status.
int run_script(const std::string& dir, const std::string& script,
               const std::string& input = "",
               const std::string& output = "scene") {
  write_file(dir + "/script", script + "\n");
  write_file(dir + "/input", input);
  std::string tool_dir = fs::path(TOOL_PATH).parent_path().string();
  std::string command = "cd '" + dir + "/t' && PATH='" + tool_dir +
                        "':\"$PATH\" sh ../script < ../input > ../" + output +
                        " 2> ../errors";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Examples, EachRunsAsWritten) {
  const std::string readme = read_file(SOURCE_DIR "/README.md");
  const std::string man = plain_man(read_file(SOURCE_DIR "/doc/zandrove.1.in"));
  ASSERT_NE("", readme);
  ScratchDir help_dir;
  const std::string help = run_tool({"--help"}, help_dir.path).output;
  for (const Example& example : kExamples) {
    std::string script;
    for (const std::string& line : example.lines) script += line + "\n";
    SCOPED_TRACE("scene: " + example.scene + "\n" + script);
    for (const std::string& line : example.lines) {
      EXPECT_TRUE(!(example.shown & kReadme) || shows(readme, line));
      EXPECT_TRUE(!(example.shown & kHelp) || shows(help, line));
      EXPECT_TRUE(!(example.shown & kMan) || shows(man, line));
    }
    ScratchDir dir;
    fs::create_directory(dir.at("t"));
    ASSERT_EQ(0, run_script(dir.path, kTree + example.scene + "\n"))
        << read_file(dir.at("errors"));
    EXPECT_EQ(example.status,
              run_script(dir.path, script, example.input, "output"))
        << read_file(dir.at("errors"));
    EXPECT_EQ(0, run_script(dir.path, example.after, "", "after"))
        << read_file(dir.at("errors"));
  }
}

}  // namespace
