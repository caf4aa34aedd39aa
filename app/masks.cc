/*
 * Lists the matches of every mask first, then hands the files out one per call. collect_files
 * starts a walk for each mask and suspends it; next_file resumes that walk when the run reaches
 * the mask and takes files from it until it ends. The caller must carry `at` and `seen` unchanged
 * from call to call, since they hold the position and the files already taken. still_to_come reads
 * the same walks to judge a name.
 */
#include "app/masks.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/replace.h"

std::string make_dir_prefix(const std::string& mask) {
  std::size_t last = mask.rfind('/');
  return last == std::string::npos ? std::string() : mask.substr(0, last + 1);
}

FileNames make_file_names(const std::string& dir_prefix,
                          const std::string& found) {
  FileNames names;
  std::size_t dot = found.find('.');
  names.dir_prefix = dir_prefix;
  // For ".x" the dot is at 0, so the stem is empty and the work name is ".$$$"; without a dot,
  // substr takes the whole name.
  names.stem = found.substr(0, dot);
  names.ext = dot == std::string::npos ? std::string() : found.substr(dot);
  names.in_path = dir_prefix + found;
  names.work_name = names.stem + WORK_EXT;
  names.work_path = dir_prefix + names.work_name;
  return names;
}

bool collect_files(const CommandLine& line, std::vector<MaskFiles>* matched) {
  bool ok = true;
  for (const std::string& mask : line.masks) {
    std::string prefix = make_dir_prefix(mask);
    std::string shown_folder = prefix.empty() ? "." : prefix;
    auto folder = std::make_shared<Folder>();
    if (int error = open_folder(prefix, folder.get())) {
      say_why(shown_folder, std::strerror(error));
      // The loop goes on to the other masks, so one call reports every folder that fails.
      ok = false;
      continue;
    }
    MaskFiles files;
    files.mask = mask;
    files.dir_prefix = prefix;
    files.walk.pattern = mask.substr(prefix.size());
    files.walk.excludes = line.excludes;
    files.walk.recursive = line.recursive;
    files.walk.top_path = prefix;
    if (int error = tree_walk_begin(&files.walk, std::move(folder))) {
      say_why(shown_folder, std::strerror(error));
      ok = false;
      continue;
    }
    tree_walk_suspend(&files.walk);
    // Below the folder, only the walk can tell.
    if (name_count(files.walk.files) == 0 && !line.recursive) {
      say_why(mask, "no file matches");
    }
    matched->push_back(std::move(files));
  }
  return ok;
}

Next next_file(std::vector<MaskFiles>* masks, std::size_t* at,
               std::set<FileKey>* seen, NextFile* next, bool* failed) {
  for (; *at < masks->size(); ++*at) {
    MaskFiles& mask = (*masks)[*at];
    if (!mask.started) {
      mask.started = true;
      std::string why = tree_walk_resume(&mask.walk);
      if (!why.empty()) {
        next->mask = &mask;
        next->name = name_count(mask.walk.files) == 0
                         ? (mask.dir_prefix.empty() ? "." : mask.dir_prefix)
                         : name_at(mask.walk.files, 0);
        next->why = why;
        return Next::kStop;
      }
    }
    std::string why;
    for (;;) {
      WalkStep step = tree_walk_next(&mask.walk, &next->name, &why);
      if (step == WalkStep::kEnd) break;
      if (step == WalkStep::kSkipped) {
        say_why(mask.dir_prefix + next->name, why);
        *failed = true;
        continue;
      }
      // A file an earlier mask took was matched all the same.
      mask.any = true;
      const Folder& folder = *mask.walk.folder;
      // The key is the folder's device and inode plus the name, so "src/a.c" and "./src/a.c" count
      // as one file. With a single mask the set is not used.
      if (masks->size() > 1 &&
          !seen->emplace(folder.dev, folder.ino, next->name).second) {
        continue;
      }
      next->mask = &mask;
      // Shares ownership, so the folder outlives the walk's own hold on it while the caller works
      // on the file.
      next->folder = mask.walk.folder;
      next->below = mask.walk.below;
      return Next::kFile;
    }
    if (!mask.any && mask.walk.recursive) say_why(mask.mask, "no file matches");
  }
  return Next::kEnd;
}

bool still_to_come(const std::vector<MaskFiles>& masks, const Folder& folder,
                   const std::string& name) {
  for (const MaskFiles& mask : masks) {
    const TreeWalk& walk = mask.walk;
    // The pattern is tried whatever the folder and however far the walk is, so a finished mask can
    // also answer true. FNM_PERIOD keeps "*" from matching ".$$$", though it does match "a.$$$".
    if (fnmatch(walk.pattern.c_str(), name.c_str(),
                FNM_PERIOD | FNM_CASEFOLD) == 0) {
      return true;
    }
    if (walk.path.empty() || walk.path.back().dev != folder.dev ||
        walk.path.back().ino != folder.ino) {
      continue;
    }
    for (std::size_t i = walk.next_file; i < name_count(walk.files); ++i) {
      if (same_but_case(name_at(walk.files, i), name)) return true;
    }
  }
  return false;
}

namespace {

// One word as scanf's "%s" takes it from `line`: blanks skipped, then up to
// the next one. Empty when the line holds only blanks.
std::string first_word(const char* line, std::size_t len) {
  const char* end = line + len;
  while (line < end && std::isspace(static_cast<unsigned char>(*line))) ++line;
  const char* word = line;
  while (line < end && !std::isspace(static_cast<unsigned char>(*line))) ++line;
  return std::string(word, line);
}

}  // namespace

bool read_mask(std::string* mask, std::string* refusal) {
  if (isatty(STDIN_FILENO)) {
    int c;
    while ((c = std::getc(stdin)) != EOF && std::isspace(c)) continue;
    // The blank that ends the word is consumed with it; from "a.c b" the "b" stays unread.
    for (; c != EOF && !std::isspace(c); c = std::getc(stdin)) {
      mask->push_back(static_cast<char>(c));
    }
    return !mask->empty();
  }
  char* line = nullptr;
  std::size_t cap = 0;
  int lines = 0;
  for (ssize_t len; (len = getline(&line, &cap, stdin)) >= 0;) {
    std::string word = first_word(line, static_cast<std::size_t>(len));
    if (word.empty()) continue;
    // Blank lines are not counted. By the second counted line `mask` already holds the first word,
    // but the refusal makes the result false.
    if (++lines == 2) {
      *refusal =
          "holds more than one line, so it is not a mask (a source file?); "
          "give the mask as an argument";
      break;
    }
    *mask = word;
  }
  std::free(line);
  return refusal->empty() && !mask->empty();
}
