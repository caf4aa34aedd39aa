// The run: banner, the mask, and for every file it matches the header and
// body stages from the input to its work file, then the name switch and one
// report line. RunState carries from file to file.
#ifndef ZANDROVE_APP_RUN_DRIVER_H_
#define ZANDROVE_APP_RUN_DRIVER_H_
#include <string>

#include "platform/dir_search.h"

constexpr char WORK_EXT[] = ".$$$";

struct FileNames {
  std::string dir_prefix;  // the mask up to and including its last "/"
  std::string stem;        // the found name up to its first "."
  std::string ext;         // the rest, from that "."; empty without one
  std::string in_path;     // dir_prefix + the found name
  std::string work_path;   // dir_prefix + stem + WORK_EXT
};

// Everything up to and including the last "/" of `mask`; empty without one.
std::string make_dir_prefix(const std::string& mask);
// The names of the file `found` in the folder `dir_prefix`. The split is at
// the first ".", so a.b.c and a.h share the work file a.$$$.
FileNames make_file_names(const std::string& dir_prefix,
                          const std::string& found);

struct SearchState {
  DirSearch search;
  int returned = 0;  // names handed out so far
};

// Writes the next name `mask` matches into `name` and returns 1, or empties
// `name` and returns 0 when none is left. `mask` is used on the first call.
int find_file(SearchState* state, const std::string& mask, std::string* name);

// Runs the tool on `argv` as main() gets it and returns the exit status:
// 0 when every matched file was rewritten (or none matched), 1 otherwise.
int run(int argc, char** argv);
#endif  // ZANDROVE_APP_RUN_DRIVER_H_
