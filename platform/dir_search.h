// Finds the regular files that a mask matches, one name per call. The mask's
// directory part (up to its last "/") is taken literally; its last part is a
// shell wildcard pattern (*, ?, [...]) matched case-sensitively, where a
// leading "." must be matched explicitly. Directories, symbolic links,
// devices, fifos and sockets are never found.
#ifndef ZANDROVE_PLATFORM_DIR_SEARCH_H_
#define ZANDROVE_PLATFORM_DIR_SEARCH_H_
#include <cstddef>
#include <string>
#include <vector>

struct DirSearch {
  // Every match is listed and sorted by bytes when the search begins, so the
  // order is the same on every run and files renamed into the directory while
  // it is walked are never found.
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Begins a search. Returns 0 and the first name (no directory part) in
// `name`, or nonzero when nothing matches or the directory cannot be read.
int dir_find_first(const std::string& mask, DirSearch* search,
                   std::string* name);
// Returns 0 and the next name, or nonzero when none is left.
int dir_find_next(DirSearch* search, std::string* name);
// Ends the search and lets go of its names.
void dir_find_close(DirSearch* search);
#endif  // ZANDROVE_PLATFORM_DIR_SEARCH_H_
