#include "platform/dir_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace {

// What `pattern` matches in the folder at `path`; {"error"} when the
// listing fails.
std::vector<std::string> all_found(const std::string& path,
                                   const std::string& pattern) {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return {"no folder"};
  DirSearch search;
  std::vector<std::string> names;
  std::string name;
  for (bool found = dir_find_first(folder, pattern, &search, &name); found;
       found = dir_find_next(&search, &name)) {
    names.push_back(name);
  }
  if (search.error != 0) names = {"error"};
  dir_find_close(&search);
  close(folder);
  return names;
}

TEST(DirSearch, FindsRegularFilesThatMatch) {
  ScratchDir dir;
  for (const char* name : {"b.c", "a.c", "A.C", "a.h", ".hidden.c", "z",
                           "[x].c", "sub/n.c", "tab\tname.c"}) {
    if (std::string(name).find('/') != std::string::npos) {
      mkdir(dir.at("sub").c_str(), 0755);
    }
    write_file(dir.at(name), "x\n");
  }
  mkdir(dir.at("dir.c").c_str(), 0755);
  symlink("a.c", dir.at("link.c").c_str());
  symlink("nowhere", dir.at("dangling.c").c_str());
  mkfifo(dir.at("fifo.c").c_str(), 0644);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir.at("sock.c");
  if (sock_path.size() < sizeof addr.sun_path) {
    sock_path.copy(addr.sun_path, sock_path.size());
    bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }

  const struct {
    std::string folder;
    std::string pattern;
    std::vector<std::string> names;
  } cases[] = {
      // Sorted by bytes; no directory, link, fifo, socket or hidden file.
      {dir.path, "*.c", {"[x].c", "a.c", "b.c", "tab\tname.c"}},
      {dir.path, "?.c", {"a.c", "b.c"}},  // A.C: case matters
      {dir.path, "[ab].*", {"a.c", "a.h", "b.c"}},
      {dir.path, ".*", {".hidden.c"}},  // dot named outright
      {dir.path, "*", {"A.C", "[x].c", "a.c", "a.h", "b.c", "tab\tname.c", "z"}},
      {dir.path, "a.c", {"a.c"}},        // no wildcard: looked up, not listed
      {dir.path, "link.c", {}},          // looked up, still not a link
      {dir.path, "dir.c", {}},           // nor a folder
      {dir.path, "\\[x].c", {"[x].c"}},  // a backslash escapes, as in sh
      {dir.at("sub"), "*.c", {"n.c"}},
      {dir.path, "*.java", {}},
      {dir.path, "", {}},  // no pattern
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.pattern);
    EXPECT_EQ(c.names, all_found(c.folder, c.pattern));
  }
  close(sock);
}

}  // namespace
