/*
 * Collects the matching regular files of a folder up front, then hands them out one at a time. A
 * search resets its state, fills the name list by one stat or a full directory read, and takes its
 * first result through the same step that serves later ones. A literal name that cannot be found
 * counts as no match, with the error left at 0.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dir_search.h"

static bool is_regular_file(int folder_fd, const dirent* entry) {
  // Some file systems report no type; only then is a stat spent, on the entry itself rather than a
  // link's target.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_REG;
  struct stat st;
  return fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

// A pattern without wildcard bytes names one file: a look at that name
// spares listing a large folder once per name the shell expanded.
static bool is_literal(const std::string& pattern) {
  return pattern.find_first_of("*?[\\") == std::string::npos;
}

bool dir_find_first(int folder_fd, const std::string& pattern,
                    DirSearch* search, std::string* name) {
  dir_find_close(search);
  if (is_literal(pattern)) {
    struct stat st;
    if (!pattern.empty() &&
        fstatat(folder_fd, pattern.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      search->names.push_back(pattern);
    }
    return dir_find_next(search, name);
  }
  // The listing reads through a descriptor of its own, at the folder's start.
  int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the handle owns fd, and closedir closes both.
  DIR* handle = fd < 0 ? nullptr : fdopendir(fd);
  if (handle == nullptr) {
    // Saved before close, which may overwrite errno.
    search->error = errno;
    if (fd >= 0) close(fd);
    return false;
  }
  // A null from readdir means either the end or a failure; clearing errno before each call tells
  // them apart.
  errno = 0;
  while (const dirent* entry = readdir(handle)) {
    if (fnmatch(pattern.c_str(), entry->d_name, FNM_PERIOD) == 0 &&
        is_regular_file(folder_fd, entry)) {
      search->names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  search->error = errno;
  closedir(handle);
  if (search->error != 0) {
    search->names.clear();
    return false;
  }
  std::sort(search->names.begin(), search->names.end());
  return dir_find_next(search, name);
}

bool dir_find_next(DirSearch* search, std::string* name) {
  if (search->next >= search->names.size()) return false;
  *name = std::move(search->names[search->next++]);
  return true;
}

void dir_find_close(DirSearch* search) {
  search->names.clear();
  search->names.shrink_to_fit();
  search->next = 0;
  search->error = 0;
}
