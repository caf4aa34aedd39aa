// Finds the regular files in an open folder whose names a wildcard pattern
// (*, ?, [...]) matches, case-sensitively, where a leading "." must be
// matched explicitly. Directories, symbolic links, devices, fifos and sockets
// are never found.
#ifndef ZANDROVE_PLATFORM_DIR_SEARCH_H_
#define ZANDROVE_PLATFORM_DIR_SEARCH_H_
#include <cstddef>
#include <string>
#include <vector>

struct DirSearch {
  // Every match is listed and sorted by bytes when the search begins, so the
  // order is the same on every run and files renamed into the folder while
  // it is walked are never found.
  std::vector<std::string> names;
  std::size_t next = 0;
  int error = 0;  // errno of a listing that failed; 0 otherwise
};

// Begins a search of the folder open at `folder_fd` (the descriptor stays
// the caller's). Returns true and the first name in `name`, or false when
// nothing matches or the folder cannot be read (then `error` is set).
bool dir_find_first(int folder_fd, const std::string& pattern,
                    DirSearch* search, std::string* name);
// Returns true and the next name, moved out of the list, or false when none
// is left.
bool dir_find_next(DirSearch* search, std::string* name);
// Ends the search and lets go of its names.
void dir_find_close(DirSearch* search);
#endif  // ZANDROVE_PLATFORM_DIR_SEARCH_H_
