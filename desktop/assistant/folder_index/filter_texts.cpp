#include "desktop/assistant/folder_index/filter_texts.h"

namespace ostrel::folder_index {

std::string sql_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

FolderMatch folder_match(std::string_view folder) {
  std::string_view trimmed = folder;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // "/" + 1 is "0": every text that starts with "<folder>/" sorts below "<folder>0".
  return {std::string(folder), std::string(trimmed) + "/", std::string(trimmed) + "0"};
}

std::string folder_predicate(std::string_view folder) {
  if (folder.empty()) return "FALSE";
  FolderMatch m = folder_match(folder);
  return "(path = " + sql_string(m.exact) + " OR starts_with(path, " + sql_string(m.prefix) + "))";
}

}  // namespace ostrel::folder_index
