// The two texts with which the folder index selects stored chunks by
// folder: `sql_string` quotes a text as a string literal (single quotes
// doubled, nothing else escaped), and `folder_predicate` matches a folder's
// own path and every path under it ("FALSE" for an empty folder). The store
// runs the same selection with bound parameters (`FolderMatch`); these texts
// say what it means.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::folder_index {

std::string sql_string(std::string_view text);
std::string folder_predicate(std::string_view folder);

// The two values of a folder's selection: the exact path, and the prefix
// that every path under it starts with (the folder less its trailing "/",
// then one "/"), which the store selects as the byte range from `prefix`
// up to `prefix_end`. An empty folder matches nothing.
struct FolderMatch {
  std::string exact;
  std::string prefix;
  std::string prefix_end;  // the first text after every text that starts with `prefix`
};
FolderMatch folder_match(std::string_view folder);

}  // namespace ostrel::folder_index
