#include "app/layout.h"

namespace {
constexpr int DEFAULT_TAB_WIDTH = 8;
// Columns a C++ statement continues in when a level is narrower.
constexpr int CXX_CONTINUATION = 4;

// A C++ source or header by its name's ending (.h is C's as well).
bool cxx_name(std::string_view name) {
  for (std::string_view end : {".cc", ".cpp", ".cxx", ".c++", ".C", ".hh",
                               ".hpp", ".hxx", ".h++", ".ipp", ".tcc"}) {
    if (name.ends_with(end)) return true;
  }
  return false;
}
}  // namespace

FileLayout choose_layout(const CommandLine& line, const EditorSettings& found,
                         std::string_view name) {
  FileLayout layout;
  layout.indent_step = line.indent;
  if (!line.code) return layout;
  bool tabs = line.tabs || found.indent_style == IndentStyle::kTab;
  if (!line.indent_given) {
    if (found.indent_size >= 0) {
      layout.indent_step = found.indent_size;
    } else if (tabs || found.indent_size_tab) {
      layout.indent_step =
          found.tab_width > 0 ? found.tab_width : DEFAULT_TAB_WIDTH;
    }
  }
  layout.style.tabs = tabs;
  if (found.tab_width > 0) {
    layout.style.tab_width = found.tab_width;
  } else if (tabs && layout.indent_step > 0) {
    layout.style.tab_width = static_cast<int>(layout.indent_step);
  }
  if (line.case_labels) {
    layout.style.case_labels = *line.case_labels;
  } else if (found.case_labels == CaseLabelsSetting::kInside) {
    layout.style.case_labels = CaseLabels::kInside;
  }
  layout.style.continuation = found.continuation_indent;
  // Java is written with continuations two levels in (unless its settings
  // say otherwise) and a list's items one level in.
  if (name.ends_with(".java")) {
    if (layout.style.continuation < 0) {
      layout.style.continuation = static_cast<int>(2 * layout.indent_step);
    }
    layout.style.list_indent = static_cast<int>(layout.indent_step);
    layout.style.file_continuation = layout.style.continuation;
  } else if (layout.style.continuation < 0 && layout.indent_step > 0 &&
             layout.indent_step < CXX_CONTINUATION) {
    // C++ is mostly written with continuations (and a list's items after
    // a "{" that ends its line) 4 columns in: at 2 columns a level, two
    // levels. From a level of 4 columns on, one level, as for C. A .h file
    // may be either: it takes them from where its code shows C++.
    // public: and its kin half a level in from the class, as Google's
    // style writes them.
    int access = static_cast<int>(layout.indent_step / 2);
    if (cxx_name(name)) {
      layout.style.continuation = CXX_CONTINUATION;
      layout.style.file_continuation = CXX_CONTINUATION;
      layout.style.access_indent = access;
    } else if (name.ends_with(".h")) {
      layout.style.cxx_continuation = CXX_CONTINUATION;
      layout.style.cxx_access_indent = access;
    }
  }
  return layout;
}

std::int64_t carried_indent(std::int64_t indent, std::int64_t from_step,
                            std::int64_t to_step) {
  if (from_step == to_step) return indent;
  if (from_step <= 0) return 0;
  return indent / from_step * to_step;
}
