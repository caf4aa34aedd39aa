#include "platform/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/bind_mount.h"
#include "tests/scratch_dir.h"

namespace {

using Names = std::vector<std::string>;

// Every step of a walk: "path" for a file, "!path: why" for a skipped
// folder; {"error N"} when the top cannot be listed.
Names walk_all(TreeWalk* walk, const std::string& top,
               void (*meanwhile)(const std::string&) = nullptr) {
  auto folder = std::make_shared<Folder>();
  if (open_folder(top, folder.get()) != 0) return {"no folder"};
  walk->top_path = top + "/";
  if (int error = tree_walk_begin(walk, std::move(folder))) {
    return {"error " + std::to_string(error)};
  }
  tree_walk_suspend(walk);
  EXPECT_EQ(nullptr, walk->folder);
  EXPECT_EQ("", tree_walk_resume(walk));
  Names steps;
  std::string name, why;
  for (;;) {
    WalkStep step = tree_walk_next(walk, &name, &why);
    if (step == WalkStep::kEnd) break;
    if (step == WalkStep::kSkipped) {
      steps.push_back("!" + name + ": " + why);
      continue;
    }
    steps.push_back(walk->below + name);
    // Only the folder in use is open: its descriptor leads to it.
    struct stat st;
    EXPECT_EQ(0, fstatat(walk->folder->fd.fd, name.c_str(), &st, 0));
    if (meanwhile != nullptr && name == "2.c") meanwhile(top);
  }
  return steps;
}

void make_tree(const ScratchDir& dir) {
  namespace fs = std::filesystem;
  for (const char* folder : {"b", "b/z", "b/a", "a", ".git", "vendor",
                             "b/vendor", "c"}) {
    fs::create_directory(dir.at(folder));
  }
  for (const char* file : {"m.c", "b.c", "x.h", "b/m.c", "b/z/m.c",
                           "b/a/m.c", "a/m.c", ".git/m.c", "vendor/m.c",
                           "b/vendor/m.c", "c/skip.c", ".h.c"}) {
    write_file(dir.at(file), "x;\n");
  }
  fs::create_directory_symlink(dir.at("a"), dir.at("link"));
  symlink(dir.at("m.c").c_str(), dir.at("l.c").c_str());
}

TEST(TreeWalk, FilesFirstThenSubfoldersInByteOrder) {
  ScratchDir dir;
  make_tree(dir);
  const struct {
    const char* name;
    std::string pattern;
    bool recursive;
    Names excludes;
    Names want;
  } cases[] = {
      {"one folder", "*.c", false, {}, {"b.c", "m.c"}},
      {"a tree: no links, no dot folders", "*.c", true, {},
       {"b.c", "m.c", "a/m.c", "b/m.c", "b/a/m.c", "b/vendor/m.c", "b/z/m.c",
        "c/skip.c", "vendor/m.c"}},
      {"excluded folders and files, at any depth", "*.c", true,
       {"vendor", "skip.*"},
       {"b.c", "m.c", "a/m.c", "b/m.c", "b/a/m.c", "b/z/m.c"}},
      {"an exclusion without -r", "*.c", false, {"b*"}, {"m.c"}},
      {"with -r an exact name is a pattern all the same", "m.c", true, {},
       {"m.c", "a/m.c", "b/m.c", "b/a/m.c", "b/vendor/m.c", "b/z/m.c",
        "vendor/m.c"}},
      {"a name not here is a pattern below", "x.h", true, {}, {"x.h"}},
      {"an exact folder name matches no file", "b", true, {}, {}},
      {"a dot file only when named", ".*.c", false, {}, {".h.c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeWalk walk;
    walk.pattern = c.pattern;
    walk.recursive = c.recursive;
    walk.excludes = c.excludes;
    EXPECT_EQ(c.want, walk_all(&walk, dir.path));
  }
}

// Byte order: capitals before small letters, a name before its
// extensions, bytes above 0x7F last (the listing keeps its names in one
// block of bytes, so this is its own comparison, not std::string's).
TEST(TreeWalk, NamesComeInByteOrder) {
  ScratchDir dir;
  for (const char* file : {"\xc3\xa9.c", "ab.c", "a.cc", "a.c", "B.c", "~.c"}) {
    write_file(dir.at(file), "x;\n");
  }
  TreeWalk walk;
  walk.pattern = "*";
  EXPECT_EQ((Names{"B.c", "a.c", "a.cc", "ab.c", "~.c", "\xc3\xa9.c"}),
            walk_all(&walk, dir.path));
}

// The shell hands over names that hold wildcards: each is that file.
TEST(TreeWalk, AnExistingNameIsNeverAPattern) {
  ScratchDir dir;
  for (const char* file : {"[ab].c", "a.c", "x\\y.c", "xy.c", "*.c"}) {
    write_file(dir.at(file), "x;\n");
  }
  const struct {
    const char* pattern;
    Names want;
  } cases[] = {
      {"[ab].c", {"[ab].c"}},
      {"x\\y.c", {"x\\y.c"}},
      {"*.c", {"*.c"}},
      {"[a].c", {"a.c"}},     // not a name here: a pattern
      {"x\\z.c", {}},         // nor this one, and it matches nothing
      {"?.c", {"*.c", "a.c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    TreeWalk walk;
    walk.pattern = c.pattern;
    EXPECT_EQ(c.want, walk_all(&walk, dir.path));
  }
}

// With -r the name part is a pattern even where it names an entry exactly
// (a file named *.c, as `touch *.c` leaves where no .c file is): the walk
// goes below all the same, and finds every file of that name.
TEST(TreeWalk, UnderRecursionAnExistingNameIsAPattern) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.at("sub"));
  for (const char* file : {"*.c", "a.c", "main.c", "[ab].c", "sub/a.c",
                           "sub/main.c", "sub/[ab].c"}) {
    write_file(dir.at(file), "x;\n");
  }
  const struct {
    const char* pattern;
    Names want;
  } cases[] = {
      {"*.c", {"*.c", "[ab].c", "a.c", "main.c", "sub/[ab].c", "sub/a.c",
               "sub/main.c"}},
      {"main.c", {"main.c", "sub/main.c"}},
      {"[ab].c", {"a.c", "sub/a.c"}},  // the pattern, not the file [ab].c
      {"none.c", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    TreeWalk walk;
    walk.pattern = c.pattern;
    walk.recursive = true;
    EXPECT_EQ(c.want, walk_all(&walk, dir.path));
  }
}

// A subfolder replaced by a link after the listing is not entered; the
// walk goes on past it.
TEST(TreeWalk, ALinkSwappedInLeadsNowhere) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.at("a/b"));
  std::filesystem::create_directories(dir.at("c"));
  std::filesystem::create_directories(dir.at("d"));
  write_file(dir.at("a/b/1.c"), "x;\n");
  write_file(dir.at("a/b/2.c"), "x;\n");
  write_file(dir.at("c/m.c"), "x;\n");
  write_file(dir.at("d/m.c"), "x;\n");
  TreeWalk walk;
  walk.pattern = "*.c";
  walk.recursive = true;
  Names steps = walk_all(&walk, dir.path, [](const std::string& top) {
    std::filesystem::rename(top + "/c", top + "/c.old");
    std::filesystem::create_directory_symlink(top + "/a", top + "/c");
  });
  EXPECT_EQ((Names{"a/b/1.c", "a/b/2.c", "!c/: a symbolic link", "d/m.c"}),
            steps);
}

// A folder moved out from under the walk: its parent cannot be found again
// safely, so the walk ends there, naming the folder that moved.
TEST(TreeWalk, AMovedFolderEndsTheWalkAndIsNamed) {
  static const struct {
    void (*move)(const std::string& top);  // while a/b/2.c is the file
    Names steps;
  } cases[] = {
      {[](const std::string& top) {
         std::filesystem::rename(top + "/a/b", top + "/elsewhere/b");
       },
       {"a/c.c", "a/b/1.c", "a/b/2.c", "!a/b/: moved while being walked"}},
      {[](const std::string& top) {
         std::filesystem::rename(top + "/a", top + "/elsewhere/a");
       },
       {"a/c.c", "a/b/1.c", "a/b/2.c", "!a/: moved while being walked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps.back());
    ScratchDir dir;
    std::filesystem::create_directories(dir.at("a/b"));
    std::filesystem::create_directories(dir.at("z"));
    std::filesystem::create_directories(dir.at("elsewhere"));
    write_file(dir.at("a/b/1.c"), "x;\n");
    write_file(dir.at("a/b/2.c"), "x;\n");
    write_file(dir.at("a/c.c"), "x;\n");
    write_file(dir.at("z/m.c"), "x;\n");
    TreeWalk walk;
    walk.pattern = "*.c";
    walk.recursive = true;
    walk.excludes = {"elsewhere"};
    EXPECT_EQ(c.steps, walk_all(&walk, dir.path, c.move));
  }
}

// A folder bound into itself (mount --bind t t/sub/loop) is one of its own
// ancestors: entering it would walk the same files again. It is skipped
// like a folder that cannot be read, at any depth; a bound folder that is
// no ancestor is walked as any folder.
TEST(TreeWalk, AFolderThatIsItsOwnAncestorIsNotEntered) {
  ScratchDir dir;
  namespace fs = std::filesystem;
  for (const char* folder :
       {"t/sub/loop", "t/sub/deep/up", "t/sub/other", "elsewhere"}) {
    fs::create_directories(dir.at(folder));
  }
  for (const char* file :
       {"t/a.c", "t/sub/b.c", "t/sub/deep/d.c", "elsewhere/e.c"}) {
    write_file(dir.at(file), "x;\n");
  }
  // Destroyed in reverse: the mounts go before the scratch folder.
  BindMount top(dir.at("t"), dir.at("t/sub/loop"));
  if (!top.error.empty()) GTEST_SKIP() << top.error;
  BindMount middle(dir.at("t/sub"), dir.at("t/sub/deep/up"));
  ASSERT_EQ("", middle.error);
  BindMount beside(dir.at("elsewhere"), dir.at("t/sub/other"));
  ASSERT_EQ("", beside.error);
  TreeWalk walk;
  walk.pattern = "*.c";
  walk.recursive = true;
  EXPECT_EQ((Names{"a.c", "sub/b.c", "sub/deep/d.c",
                   "!sub/deep/up/: a loop: one of its own parent folders",
                   "!sub/loop/: a loop: one of its own parent folders",
                   "sub/other/e.c"}),
            walk_all(&walk, dir.at("t")));
}

TEST(TreeWalk, ResumingFindsTheSameFolderOrSaysSo) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.at("d"));
  write_file(dir.at("d/m.c"), "x;\n");
  TreeWalk walk;
  walk.pattern = "*.c";
  walk.top_path = dir.at("d") + "/";
  auto folder = std::make_shared<Folder>();
  ASSERT_EQ(0, open_folder(walk.top_path, folder.get()));
  ASSERT_EQ(0, tree_walk_begin(&walk, folder));
  folder.reset();
  tree_walk_suspend(&walk);
  std::filesystem::rename(dir.at("d"), dir.at("old"));
  std::filesystem::create_directory(dir.at("d"));
  EXPECT_EQ("not the folder listed before the run began",
            tree_walk_resume(&walk));
  std::filesystem::remove(dir.at("d"));
  EXPECT_EQ("No such file or directory", tree_walk_resume(&walk));
}

}  // namespace
