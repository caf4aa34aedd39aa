// The floor the tool is measured against: for every regular file in the
// current folder, read it, write it to a temporary name beside it and rename
// that over the original. No parsing: the least a rewrite that goes through
// a work file can cost.
//   copy_floor         no sync, each file renamed as soon as it is written
//   copy_floor --sync  the least a durable rewrite can cost: every copy is
//                      written, one syncfs makes them all durable, only then
//                      are they renamed, and one sync of the folder makes the
//                      renames durable
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  bool durable = argc == 2 && std::strcmp(argv[1], "--sync") == 0;
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (dir == nullptr) return 1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_type == DT_REG && entry->d_name[0] != '.') {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  static char buf[128 * 1024];
  for (const std::string& name : names) {
    std::string temp = name + ".tmp";
    int in = open(name.c_str(), O_RDONLY);
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) return 1;
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
      if (write(out, buf, static_cast<size_t>(n)) != n) return 1;
    }
    close(in);
    if (close(out) != 0) return 1;
    if (!durable && rename(temp.c_str(), name.c_str()) != 0) return 1;
  }
  if (durable) {
    int any = open(".", O_RDONLY | O_DIRECTORY);
    if (any < 0 || syncfs(any) != 0) return 1;
    for (const std::string& name : names) {
      if (rename((name + ".tmp").c_str(), name.c_str()) != 0) return 1;
    }
    if (fsync(any) != 0) return 1;
  }
  return 0;
}
