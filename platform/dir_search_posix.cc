#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dir_search.h"

static bool is_regular_file(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_REG;
  struct stat st;
  return fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

int dir_find_first(const std::string& mask, DirSearch* search,
                   std::string* name) {
  dir_find_close(search);
  std::size_t slash = mask.rfind('/');
  std::string dir =
      slash == std::string::npos ? std::string(".") : mask.substr(0, slash + 1);
  std::string pattern =
      slash == std::string::npos ? mask : mask.substr(slash + 1);
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return 1;
  while (const dirent* entry = readdir(handle)) {
    if (fnmatch(pattern.c_str(), entry->d_name, FNM_PERIOD) == 0 &&
        is_regular_file(handle, entry)) {
      search->names.emplace_back(entry->d_name);
    }
  }
  closedir(handle);
  std::sort(search->names.begin(), search->names.end());
  return dir_find_next(search, name);
}

int dir_find_next(DirSearch* search, std::string* name) {
  if (search->next >= search->names.size()) return 1;
  *name = search->names[search->next++];
  return 0;
}

void dir_find_close(DirSearch* search) {
  search->names.clear();
  search->names.shrink_to_fit();
  search->next = 0;
}
