// Temporary folders and whole-file reads and writes for the update tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace ostrel::app_update::test {

namespace fs = std::filesystem;

inline fs::path fresh_folder(const std::string& name) {
  static int next = 0;
  fs::path dir = fs::temp_directory_path() /
                 ("ostrel-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace ostrel::app_update::test
