// The program's own PATH and HOME pointed at folders of a test's own for
// the life of the object, so that runtime programs are found there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::ostrel_agent {

class SearchList {
 public:
  SearchList(const std::filesystem::path& bin, const std::filesystem::path& home) {
    for (const char* name : {"PATH", "HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~SearchList() {
    ::unsetenv("PATH");
    ::unsetenv("HOME");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  SearchList(const SearchList&) = delete;
  SearchList& operator=(const SearchList&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace ostrel::ostrel_agent
