// What the benchmarks that run the desktop's own code over the real worker
// share: their arguments ([resource folder] [rounds]), with the resource
// folder found beside the program when none is given, and the private
// folders of a run.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "desktop/local_store/store_bridge.h"

namespace ostrel::bench {

struct RunArgs {
  std::filesystem::path resources;
  int rounds = 0;
};

// `fail` is the benchmark's own (it does not return).
template <typename Fail>
RunArgs run_args(int argc, char** argv, int default_rounds, Fail fail) {
  RunArgs args;
  if (argc > 1) {
    args.resources = argv[1];
  } else {
    const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (const std::filesystem::path& folder : {here, here.parent_path() / "bin"}) {
      if (std::filesystem::exists(folder / local_store::kWorkerRelativePath)) {
        args.resources = folder;
        break;
      }
    }
    if (args.resources.empty()) fail("no worker among the resources beside this program; give the resource folder");
  }
  args.rounds = argc > 2 ? std::atoi(argv[2]) : default_rounds;
  if (args.rounds < 1) fail("rounds must be a positive number");
  return args;
}

// A fresh private folder /tmp/<prefix>-XXXXXX holding an empty home/ and
// the place of the data folder; the clock reads UTC from now on.
struct RunFolders {
  std::filesystem::path root, home, data;
};

template <typename Fail>
RunFolders run_folders(const std::string& prefix, Fail fail) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a private folder");
  RunFolders folders{pattern, std::filesystem::path(pattern) / "home", std::filesystem::path(pattern) / "data"};
  std::filesystem::create_directories(folders.home);
  return folders;
}

}  // namespace ostrel::bench
