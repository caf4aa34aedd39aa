#include "platform/dir_search.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace {

std::vector<std::string> all_found(const std::string& mask) {
  DirSearch search;
  std::vector<std::string> names;
  std::string name;
  for (int r = dir_find_first(mask, &search, &name); r == 0;
       r = dir_find_next(&search, &name)) {
    names.push_back(name);
  }
  dir_find_close(&search);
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
    std::string mask;
    std::vector<std::string> names;
  } cases[] = {
      // Sorted by bytes; no directory, link, fifo, socket or hidden file.
      {dir.at("*.c"), {"[x].c", "a.c", "b.c", "tab\tname.c"}},
      {dir.at("?.c"), {"a.c", "b.c"}},  // A.C: case matters
      {dir.at("[ab].*"), {"a.c", "a.h", "b.c"}},
      {dir.at(".*"), {".hidden.c"}},  // dot named outright
      {dir.at("*"), {"A.C", "[x].c", "a.c", "a.h", "b.c", "tab\tname.c", "z"}},
      {dir.at("a.c"), {"a.c"}},  // no wildcard
      {dir.at("sub/*.c"), {"n.c"}},
      {dir.at("*.java"), {}},
      {dir.at("missing/*.c"), {}},
      {dir.at("a.c/*"), {}},  // not a folder
      {dir.path + "/", {}},   // no pattern
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(c.names, all_found(c.mask));
  }
  close(sock);
}

TEST(DirSearch, EmptyMaskLooksInTheCurrentFolder) {
  ScratchDir dir;
  write_file(dir.at("only.c"), "");
  std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(0, chdir(dir.path.c_str()));
  std::vector<std::string> found = all_found("*.c");
  ASSERT_EQ(0, chdir(here.c_str()));
  EXPECT_EQ(std::vector<std::string>{"only.c"}, found);
}

}  // namespace
