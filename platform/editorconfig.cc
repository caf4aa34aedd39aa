#include "platform/editorconfig.h"

#include <editorconfig/editorconfig.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/unique_fd.h"

struct EditorHandle {
  editorconfig_handle h = editorconfig_handle_init();
  EditorHandle() = default;
  EditorHandle(const EditorHandle&) = delete;
  EditorHandle& operator=(const EditorHandle&) = delete;
  ~EditorHandle() {
    if (h != nullptr) editorconfig_handle_destroy(h);
  }
};

// libeditorconfig 0.12 does not free the values it gathered before a
// malformed line when it reports that line; the run stops there, so it
// leaks once. Told to the leak checker of sanitized builds (which calls
// these), it is neither reported nor counted on standard error; elsewhere
// nothing calls them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libeditorconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

namespace {

constexpr char CONFIG_NAME[] = ".editorconfig";
// Bigger files are read by the library alone, once per file asked about.
constexpr std::size_t MAX_CONFIG_BYTES = 1 << 16;
// The library reads lines of up to this many bytes at once; a longer one
// is cut, and its rest read as a line of its own.
constexpr std::size_t LIBRARY_LINE = 4999;
constexpr int MAX_WIDTH = 16;
// Settings kept at most; then they are forgotten and asked for again.
constexpr std::size_t MAX_KNOWN = 1024;

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool class_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+';
}

// Whether `text` is bytes, "*", "?" and classes only, as simple_section
// takes them.
bool simple_alternative(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*') {
      if (i + 1 < text.size() && text[i + 1] == '*') return false;  // "**"
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') ++j;
      std::size_t first = j;
      while (j < text.size() && text[j] != ']') {
        bool range = text[j] == '-';
        if (range && (j == first || j + 1 >= text.size() ||
                      !class_byte(text[j - 1]) || !class_byte(text[j + 1]))) {
          return false;
        }
        if (!range && !class_byte(text[j])) return false;
        ++j;
      }
      if (j >= text.size() || j == first) return false;
      i = j;
    } else if (c == ']' || c == '{' || c == '}' || c == ',' || c == '\\' ||
               c == '/' || static_cast<unsigned char>(c) < 32) {
      return false;
    }
  }
  return true;
}

// Whether `name` from `n` on matches `pattern` from `p` on ("*" any bytes,
// "?" one byte, "[...]" one byte of the class).
bool match_from(const std::string& pattern, std::size_t p,
                const std::string& name, std::size_t n) {
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '*') {
      for (std::size_t k = n; k <= name.size(); ++k) {
        if (match_from(pattern, p + 1, name, k)) return true;
      }
      return false;
    }
    if (n >= name.size()) return false;
    unsigned char b = static_cast<unsigned char>(name[n]);
    if (c == '[') {
      std::size_t j = p + 1;
      bool negated = pattern[j] == '!';
      if (negated) ++j;
      bool in = false;
      for (; pattern[j] != ']'; ++j) {
        if (pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          in = in || (b >= static_cast<unsigned char>(pattern[j]) &&
                      b <= static_cast<unsigned char>(pattern[j + 2]));
          j += 2;
        } else {
          in = in || b == static_cast<unsigned char>(pattern[j]);
        }
      }
      if (in == negated) return false;
      p = j + 1;
    } else {
      if (c != '?' && static_cast<unsigned char>(c) != b) return false;
      ++p;
    }
    ++n;
  }
  return n == name.size();
}

bool equal_nocase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// `value` as a width from `least` to MAX_WIDTH, or -1.
int width_value(const std::string& value, int least) {
  if (value.empty() || value.size() > 3) return -1;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n >= least && n <= MAX_WIDTH ? n : -1;
}

// Reads the .editorconfig of `file->folder`: whether there is one, whether
// its patterns are simple, and which, and whether it says root = true.
void read_config(ConfigFile* file) {
  std::string path = file->folder + CONFIG_NAME;
  // As the library opens it (fopen), but never waiting on a fifo.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) return;
  file->exists = true;
  struct stat status;
  if (fstat(fd.fd, &status) != 0 ||
      !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
    file->regular = false;
    return;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A folder or an unreadable file reads as empty to the library, yet
      // say it is not simple: the library alone decides.
      file->simple = text.empty() && errno == EISDIR;
      return;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > MAX_CONFIG_BYTES) {
      file->simple = false;
      return;
    }
  }
  if (text.find('\0') != std::string::npos) {
    file->simple = false;
    return;
  }
  bool in_section = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end - at >= LIBRARY_LINE) {
      file->simple = false;
      return;
    }
    std::string line = trimmed(text.substr(at, end - at));
    if (at == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
      line = trimmed(line.substr(3));
    }
    at = end + 1;
    if (line.empty() || line[0] != '[') {
      if (in_section || line.empty()) continue;
      std::size_t equal = line.find('=');
      if (equal != std::string::npos &&
          equal_nocase(trimmed(line.substr(0, equal)), "root") &&
          equal_nocase(trimmed(line.substr(equal + 1)), "true")) {
        file->root = true;
      }
      continue;
    }
    // The library takes the last "]" before a comment; with neither a
    // comment sign nor a "]" but at the end, the pattern is all between.
    in_section = true;
    std::vector<std::string> alternatives;
    if (line.back() == ']' && line.find_first_of(";#") == std::string::npos) {
      alternatives = simple_section(line.substr(1, line.size() - 2));
    }
    if (alternatives.empty()) {
      file->simple = false;
      return;
    }
    file->sections.push_back(std::move(alternatives));
  }
}

// Makes configs->chain the folders from the root down to `folder`, reading
// the .editorconfig of each folder it did not hold. Returns the index of
// the first folder whose file matters: the deepest that says root = true.
std::size_t walk_to(EditorConfigs* configs, const std::string& folder) {
  std::vector<ConfigFile>& chain = configs->chain;
  while (!chain.empty() &&
         folder.compare(0, chain.back().folder.size(), chain.back().folder) !=
             0) {
    chain.pop_back();
  }
  std::size_t from = chain.empty() ? 0 : chain.back().folder.size();
  while (from < folder.size()) {
    std::size_t slash = folder.find('/', from);
    ConfigFile file;
    file.folder = folder.substr(0, slash + 1);
    read_config(&file);
    chain.push_back(std::move(file));
    from = slash + 1;
  }
  std::size_t first = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].root) first = i;
  }
  return first;
}

EditorHandle* handle_of(EditorConfigs* configs) {
  if (!configs->handle) configs->handle = std::make_shared<EditorHandle>();
  return configs->handle.get();
}

// Asks the library about `path`.
bool ask_library(EditorConfigs* configs, const std::string& path,
                 EditorSettings* settings, ConfigError* error) {
  EditorHandle* handle = handle_of(configs);
  ++configs->asked;
  if (handle->h == nullptr) {
    *error = {path, 0, std::strerror(ENOMEM)};
    return false;
  }
  int status = editorconfig_parse(path.c_str(), handle->h);
  if (status != 0) {
    const char* file = editorconfig_handle_get_err_file(handle->h);
    error->file = status > 0 && file != nullptr ? file : path;
    error->line = status > 0 ? status : 0;
    error->why = status > 0 ? "not a [section], a name = value line or a "
                              "comment"
                            : editorconfig_get_error_msg(status);
    return false;
  }
  *settings = EditorSettings();
  int count = editorconfig_handle_get_name_value_count(handle->h);
  for (int i = 0; i < count; ++i) {
    const char* name_text = nullptr;
    const char* value_text = nullptr;
    editorconfig_handle_get_name_value(handle->h, i, &name_text, &value_text);
    if (name_text == nullptr || value_text == nullptr) continue;
    std::string name = name_text, value = value_text;
    if (name == "indent_style") {
      settings->indent_style = equal_nocase(value, "space") ? IndentStyle::kSpace
                               : equal_nocase(value, "tab") ? IndentStyle::kTab
                                                            : IndentStyle::kUnset;
    } else if (name == "indent_size") {
      settings->indent_size_tab = equal_nocase(value, "tab");
      settings->indent_size = width_value(value, 0);
    } else if (name == "tab_width") {
      settings->tab_width = width_value(value, 1);
    } else if (name == "zandrove_case_labels") {
      settings->case_labels =
          equal_nocase(value, "switch")   ? CaseLabelsSetting::kSwitch
          : equal_nocase(value, "inside") ? CaseLabelsSetting::kInside
                                          : CaseLabelsSetting::kUnset;
    } else if (name == "zandrove_continuation_indent") {
      settings->continuation_indent = width_value(value, 0);
    }
  }
  // "indent_size = tab" with a tab_width came as the tab_width's value.
  return true;
}

}  // namespace

std::string full_path(const std::string& cwd, const std::string& path,
                      bool folder) {
  std::string whole = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  // The system takes ".." from the folder a link leads to, not from the
  // link's own folder: up to the last "..", the path is the folder the
  // system finds there, when there is one.
  std::size_t up = std::string::npos;
  for (std::size_t at = 0; (at = whole.find("..", at)) != std::string::npos;
       at += 2) {
    if ((at == 0 || whole[at - 1] == '/') &&
        (at + 2 == whole.size() || whole[at + 2] == '/')) {
      up = at + 2;
    }
  }
  if (up != std::string::npos) {
    if (char* real = realpath(whole.substr(0, up).c_str(), nullptr)) {
      whole = real + whole.substr(up);
      std::free(real);
    }
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= whole.size()) {
    std::size_t slash = whole.find('/', at);
    if (slash == std::string::npos) slash = whole.size();
    std::string part = whole.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (folder || out.empty()) out += "/";
  return out;
}

std::string working_directory() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      // Linux marks a folder no longer reachable from the root so.
      if (buffer.empty() || buffer[0] != '/') {
        errno = ENOENT;
        return {};
      }
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> simple_section(const std::string& pattern) {
  std::size_t open = pattern.find('{');
  if (open == std::string::npos) {
    if (pattern.empty() || !simple_alternative(pattern)) return {};
    return {pattern};
  }
  std::size_t close = pattern.find('}', open);
  if (close == std::string::npos) return {};
  std::string head = pattern.substr(0, open);
  std::string tail = pattern.substr(close + 1);
  std::string inner = pattern.substr(open + 1, close - open - 1);
  if (inner.find(',') == std::string::npos) return {};  // {n..m}, {single}
  if (tail.find_first_of("{}") != std::string::npos) return {};
  std::vector<std::string> alternatives;
  std::size_t at = 0;
  while (at <= inner.size()) {
    std::size_t comma = inner.find(',', at);
    if (comma == std::string::npos) comma = inner.size();
    std::string one = head + inner.substr(at, comma - at) + tail;
    if (comma == at || !simple_alternative(one)) return {};
    alternatives.push_back(std::move(one));
    at = comma + 1;
  }
  return alternatives;
}

bool match_section(const std::vector<std::string>& alternatives,
                   const std::string& name) {
  for (const std::string& one : alternatives) {
    if (match_from(one, 0, name, 0)) return true;
  }
  return false;
}

namespace {

// Stops before the library is asked about a chain holding an .editorconfig
// it cannot read without waiting: a fifo or a device.
bool all_regular(const EditorConfigs& configs, ConfigError* error) {
  for (const ConfigFile& file : configs.chain) {
    if (!file.regular) {
      *error = {file.folder + CONFIG_NAME, 0, "not a regular file"};
      return false;
    }
  }
  return true;
}

}  // namespace

bool editorconfig_check(EditorConfigs* configs, const std::string& folder,
                        ConfigError* error) {
  walk_to(configs, folder);
  if (!all_regular(*configs, error)) return false;
  bool unchecked = false;
  for (const ConfigFile& file : configs->chain) {
    unchecked = unchecked || (file.exists && !file.checked);
  }
  if (!unchecked) return true;
  // The library stops at the first malformed line of the first file that
  // has one, whatever the name it is asked about.
  EditorSettings ignored;
  if (!ask_library(configs, folder + "-", &ignored, error)) return false;
  for (ConfigFile& file : configs->chain) file.checked = true;
  return true;
}

bool editorconfig_settings(EditorConfigs* configs, const std::string& folder,
                           const std::string& name, EditorSettings* settings,
                           ConfigError* error) {
  std::size_t first = walk_to(configs, folder);
  if (!all_regular(*configs, error)) return false;
  const std::vector<ConfigFile>& chain = configs->chain;
  bool any = false, simple = true;
  std::size_t deepest = 0;
  for (std::size_t i = first; i < chain.size(); ++i) {
    if (!chain[i].exists) continue;
    any = true;
    simple = simple && chain[i].simple;
    deepest = i;
  }
  if (!any) {
    *settings = EditorSettings();
    return true;
  }
  // The library's "$" also matches before a last line feed: names with
  // control bytes are its alone to judge.
  for (char c : name) simple = simple && static_cast<unsigned char>(c) >= 32;
  if (!simple) return ask_library(configs, folder + name, settings, error);
  std::vector<bool> matched;
  for (std::size_t i = first; i <= deepest; ++i) {
    for (const std::vector<std::string>& section : chain[i].sections) {
      matched.push_back(match_section(section, name));
    }
  }
  auto key = std::make_pair(chain[deepest].folder, std::move(matched));
  auto known = configs->known.find(key);
  if (known != configs->known.end()) {
    *settings = known->second;
    return true;
  }
  if (!ask_library(configs, folder + name, settings, error)) return false;
  if (configs->known.size() >= MAX_KNOWN) configs->known.clear();
  configs->known.emplace(std::move(key), *settings);
  return true;
}
