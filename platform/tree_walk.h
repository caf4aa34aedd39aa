// Walking the files a mask's pattern matches: in its folder alone, or with
// -r in every folder below it too. In each folder its matching files come
// in byte order of their names, then its subfolders in byte order, each
// walked the same way. Symbolic links and folders whose name starts with
// "." are never entered; a name an exclusion pattern matches is skipped.
// A folder that is one of its own ancestors (a folder bound into itself) is
// not entered either, as it would walk the same files again below itself.
// Only the folder being listed is held open: a subfolder is opened relative
// to its parent without following links, and the parent is found again
// through ".." and must be the same folder (device and inode).
#ifndef ZANDROVE_PLATFORM_TREE_WALK_H_
#define ZANDROVE_PLATFORM_TREE_WALK_H_
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder.h"

// A folder's file names in one run of bytes, each ended by a NUL, and
// where each starts: a listing of many files costs little more than their
// names.
struct NameList {
  std::string bytes;
  std::vector<std::uint32_t> starts;
};

inline std::size_t name_count(const NameList& list) { return list.starts.size(); }
// The name at `i`, NUL-terminated.
inline const char* name_at(const NameList& list, std::size_t i) {
  return list.bytes.data() + list.starts[i];
}

// One folder on the walk's current path.
struct WalkLevel {
  std::string name;  // in its parent; empty at the top
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> subfolders;  // sorted; those from `next` wait
  std::size_t next = 0;
};

struct TreeWalk {
  std::string pattern;                // wildcards as in masks
  std::vector<std::string> excludes;  // name patterns to skip
  bool recursive = false;
  std::string top_path;  // how the user named the top folder ("" for ".")
  std::shared_ptr<Folder> folder;  // the folder whose files come now
  std::vector<WalkLevel> path;     // from the top down to `folder`
  // The device and inode of each folder in `path`, to tell at once whether
  // a subfolder is one of its own ancestors however deep the walk is.
  std::set<std::pair<dev_t, ino_t>> on_path;
  std::string below;  // `folder`'s path below the top: "" or "lib/zip/"
  NameList files;  // `folder`'s matching files, sorted
  std::size_t next_file = 0;
};

enum class WalkStep {
  kFile,    // `name` is a file in walk->folder, below walk->below
  kSkipped, // the folder `name` (a path below the top) was not walked: `why`
  kEnd,
};

// Whether `name` matches a mask's wildcard pattern, as the listing decides:
// case-sensitively, a leading "." only explicitly.
bool name_matches(const std::string& pattern, const std::string& name);

// Lists the top folder, open in `top`: without `recursive`, when the
// pattern names an entry there exactly, that entry alone (if it is a
// regular file that is not excluded); otherwise the files the pattern
// matches and, with `recursive`, the subfolders. Returns 0 or the errno of
// a listing that failed.
int tree_walk_begin(TreeWalk* walk, std::shared_ptr<Folder> top);
// Lets go of the top folder until the walk resumes, keeping its listing.
void tree_walk_suspend(TreeWalk* walk);
// Opens the top folder again by the path the user gave, which must lead to
// the folder listed. Returns an empty string, or why not.
std::string tree_walk_resume(TreeWalk* walk);
// The next file, or a subfolder that could not be opened or read or that
// is one of its own ancestors (the walk goes on past it), or the end.
WalkStep tree_walk_next(TreeWalk* walk, std::string* name, std::string* why);
#endif  // ZANDROVE_PLATFORM_TREE_WALK_H_
