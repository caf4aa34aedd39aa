#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/tree_walk.h"

namespace {

const char LOOP[] = "a loop: one of its own parent folders";

bool excluded(const TreeWalk& walk, const char* name) {
  for (const std::string& glob : walk.excludes) {
    if (fnmatch(glob.c_str(), name, FNM_PERIOD) == 0) return true;
  }
  return false;
}

// What an entry is, without following a link; DT_UNKNOWN when it cannot be
// told (gone meanwhile).
unsigned char entry_type(int folder_fd, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat st;
  if (fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return DT_UNKNOWN;
  }
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return DT_UNKNOWN;
}

// Adds `name` to `list`; false when the list cannot say where it starts.
bool add_name(NameList* list, const char* name) {
  if (list->bytes.size() > UINT32_MAX) return false;
  list->starts.push_back(static_cast<std::uint32_t>(list->bytes.size()));
  list->bytes.append(name, std::strlen(name) + 1);
  return true;
}

// In byte order of the names.
void sort_names(NameList* list) {
  const char* bytes = list->bytes.data();
  std::sort(list->starts.begin(), list->starts.end(),
            [bytes](std::uint32_t a, std::uint32_t b) {
              return std::strcmp(bytes + a, bytes + b) < 0;
            });
}

// Lists the matching files of the folder open at `fd` and, when `folders`
// is given, the subfolders to enter. Returns 0 or errno.
int list_folder(const TreeWalk& walk, int fd, NameList* files,
                std::vector<std::string>* folders) {
  *files = {};
  if (folders != nullptr) folders->clear();
  // The listing reads through a descriptor of its own, at the folder's start.
  int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* handle = own < 0 ? nullptr : fdopendir(own);
  if (handle == nullptr) {
    int error = errno;
    if (own >= 0) close(own);
    return error;
  }
  errno = 0;
  while (const dirent* entry = readdir(handle)) {
    const char* name = entry->d_name;
    bool match = name_matches(walk.pattern, name);
    bool enter = folders != nullptr && name[0] != '.';
    if ((match || enter) && !excluded(walk, name)) {
      unsigned char type = entry_type(fd, entry);
      if (match && type == DT_REG && !add_name(files, name)) {
        closedir(handle);
        return EOVERFLOW;
      }
      if (enter && type == DT_DIR) folders->emplace_back(name);
    }
    errno = 0;
  }
  int error = errno;
  closedir(handle);
  if (error != 0) return error;
  sort_names(files);
  if (folders != nullptr) std::sort(folders->begin(), folders->end());
  return 0;
}

bool same_folder(const struct stat& st, const WalkLevel& level) {
  return st.st_dev == level.dev && st.st_ino == level.ino;
}

std::shared_ptr<Folder> make_folder(UniqueFd fd, const struct stat& st,
                                    std::string path) {
  auto folder = std::make_shared<Folder>();
  adopt_folder(std::move(fd), st, path, folder.get());
  return folder;
}

std::string folder_path(const TreeWalk& walk, const std::string& below) {
  std::string path = walk.top_path + below;
  return path.empty() ? "." : path;
}

}  // namespace

bool name_matches(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

int tree_walk_begin(TreeWalk* walk, std::shared_ptr<Folder> top) {
  walk->path.assign(1, WalkLevel{});
  walk->path[0].dev = top->dev;
  walk->path[0].ino = top->ino;
  walk->on_path = {{top->dev, top->ino}};
  walk->below.clear();
  walk->files = {};
  walk->next_file = 0;
  walk->folder = std::move(top);
  struct stat st;
  // A name the shell expanded is that file, even when it holds wildcards.
  // With -r the shell expanded nothing: the name part is always a pattern.
  if (!walk->recursive && !walk->pattern.empty() &&
      fstatat(walk->folder->fd.fd, walk->pattern.c_str(), &st,
              AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode) && !excluded(*walk, walk->pattern.c_str())) {
      add_name(&walk->files, walk->pattern.c_str());
    }
    return 0;
  }
  // Without wildcards and without -r, a name that is not there is all.
  if (!walk->recursive &&
      walk->pattern.find_first_of("*?[\\") == std::string::npos) {
    return 0;
  }
  return list_folder(*walk, walk->folder->fd.fd, &walk->files,
                     walk->recursive ? &walk->path[0].subfolders : nullptr);
}

void tree_walk_suspend(TreeWalk* walk) { walk->folder.reset(); }

std::string tree_walk_resume(TreeWalk* walk) {
  Folder again;
  if (int error = open_folder(walk->top_path, &again)) {
    return std::strerror(error);
  }
  if (again.dev != walk->path[0].dev || again.ino != walk->path[0].ino) {
    return "not the folder listed before the run began";
  }
  walk->folder = std::make_shared<Folder>(std::move(again));
  return {};
}

WalkStep tree_walk_next(TreeWalk* walk, std::string* name, std::string* why) {
  for (;;) {
    if (walk->next_file < name_count(walk->files)) {
      *name = name_at(walk->files, walk->next_file++);
      return WalkStep::kFile;
    }
    walk->files = {};
    walk->next_file = 0;
    if (walk->path.empty()) return WalkStep::kEnd;
    WalkLevel& level = walk->path.back();
    if (level.next < level.subfolders.size()) {
      // Down into the next subfolder, never through a link put in its place.
      std::string sub = std::move(level.subfolders[level.next++]);
      std::string below = walk->below + sub + "/";
      UniqueFd fd(openat(walk->folder->fd.fd, sub.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      int error = fd.fd < 0 || fstat(fd.fd, &st) != 0 ? errno : 0;
      if (error == 0 && walk->on_path.count({st.st_dev, st.st_ino}) != 0) {
        // A bind mount of a folder into itself: entering it would walk
        // the same files again below itself.
        *name = below;
        *why = LOOP;
        return WalkStep::kSkipped;
      }
      WalkLevel child;
      NameList files;
      if (error == 0) error = list_folder(*walk, fd.fd, &files, &child.subfolders);
      if (error != 0) {
        *name = below;
        struct stat link;
        bool is_link = (error == ELOOP || error == ENOTDIR) &&
                       fstatat(walk->folder->fd.fd, sub.c_str(), &link,
                               AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(link.st_mode);
        *why = is_link ? "a symbolic link" : std::strerror(error);
        return WalkStep::kSkipped;
      }
      child.name = std::move(sub);
      child.dev = st.st_dev;
      child.ino = st.st_ino;
      walk->on_path.emplace(child.dev, child.ino);
      walk->path.push_back(std::move(child));
      walk->below = std::move(below);
      walk->files = std::move(files);
      walk->folder = make_folder(std::move(fd), st, folder_path(*walk, walk->below));
      continue;
    }
    // Done with this folder: back up to its parent, which must be the one
    // it was entered from.
    std::size_t drop = level.name.size() + 1;
    walk->on_path.erase({level.dev, level.ino});
    walk->path.pop_back();
    if (walk->path.empty()) {
      walk->folder.reset();
      return WalkStep::kEnd;
    }
    std::string done = walk->below;
    walk->below.resize(walk->below.size() - drop);
    UniqueFd fd(openat(walk->folder->fd.fd, "..",
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0 ||
        !same_folder(st, walk->path.back())) {
      // The folder just walked was moved away meanwhile: what is left of
      // its parent cannot be found safely.
      *name = std::move(done);
      *why = "moved while being walked";
      walk->path.back().subfolders.clear();
      walk->folder.reset();
      walk->path.clear();
      walk->on_path.clear();
      return WalkStep::kSkipped;
    }
    walk->folder = make_folder(std::move(fd), st, folder_path(*walk, walk->below));
  }
}
