// The masks: the names a found file goes by, the files each mask matches
// (listed before any file is touched, then walked one by one), what a mask
// of the run is still to hand over, and the mask read at the prompt.
#ifndef ZANDROVE_APP_MASKS_H_
#define ZANDROVE_APP_MASKS_H_
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/command_line.h"
#include "platform/folder.h"
#include "platform/tree_walk.h"

constexpr char WORK_EXT[] = ".$$$";

struct FileNames {
  std::string dir_prefix;  // the mask up to and including its last "/"
  std::string stem;        // the found name up to its first "."
  std::string ext;         // the rest, from that "."; empty without one
  std::string in_path;     // dir_prefix + the found name
  std::string work_name;   // stem + WORK_EXT, in the mask's folder
  std::string work_path;   // dir_prefix + work_name
};

// Everything up to and including the last "/" of `mask`; empty without one.
std::string make_dir_prefix(const std::string& mask);
// The names of the file `found` in the folder `dir_prefix`. The split is at
// the first ".", so a.b.c and a.h share the work file a.$$$.
FileNames make_file_names(const std::string& dir_prefix,
                          const std::string& found);

// What one mask matched, listed before any file is touched. Its folder is
// held open only while its files are worked on.
struct MaskFiles {
  std::string mask;
  std::string dir_prefix;
  TreeWalk walk;
  bool started = false;  // its walk has been resumed
  bool any = false;      // some file was found, even one an earlier
                         // mask took
};

// Opens the folder of every mask and lists the files each mask matches
// there (with -r, also its subfolders), then lets go of the folder until
// the run gets to it. Touches nothing. Returns false, after saying why,
// when a folder cannot be opened or read.
bool collect_files(const CommandLine& line, std::vector<MaskFiles>* matched);

// The name of the next file to rewrite and what its mask matched, or
// nothing when none is left. Files named by several masks come once.
struct NextFile {
  MaskFiles* mask = nullptr;
  std::shared_ptr<Folder> folder;
  std::string below;  // its folder below the mask's folder
  std::string name;   // with Next::kStop, the name the stop is told under
  std::string why;    // with Next::kStop, why the mask's folder stopped it
};

// A file's place, to tell whether several masks named it.
using FileKey = std::tuple<dev_t, ino_t, std::string>;

enum class Next { kFile, kEnd, kStop };

// The next file of the masks from `*at` on. A subfolder that cannot be
// walked is named on standard error and sets `*failed`, and the walk goes
// on; a mask's folder that is no longer the one listed stops the run
// (kStop, with `next` saying which mask, under what name and why).
Next next_file(std::vector<MaskFiles>* masks, std::size_t* at,
               std::set<FileKey>* seen, NextFile* next, bool* failed);

// Whether a mask of this run may hand over `name` in `folder`, in any
// spelling of its letters: such a file is the user's to have rewritten,
// never a leftover work file to remove. A mask whose walk has not listed
// the folder yet is judged by its pattern.
bool still_to_come(const std::vector<MaskFiles>& masks, const Folder& folder,
                   const std::string& name);

// The mask at the prompt: one word, as scanf's "%s" takes it. From a
// terminal that word is all that is read. From anything else the input may
// hold one line that is not blank: a second one means a file was fed by
// mistake, and then `refusal` says so.
bool read_mask(std::string* mask, std::string* refusal);
#endif  // ZANDROVE_APP_MASKS_H_
