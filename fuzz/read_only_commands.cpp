// A shell command that a runtime asks to run, checked by the read-only
// approval in a small home of its own: the working folder holds files, a
// glob's worth of names and links in and out, the home a marked secret.
// Whatever the command says, the check ends, and what it approves keeps to
// the grammar: no control character but tab and line break, nothing
// expanded by "$" or backquotes, no input redirection, no group, within the
// size limit, and the same answer when asked again.
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz/promise.h"
#include "runtime-connections/acp/read_only.h"

using namespace ostrel::runtimes::acp;
using ostrel::fuzz::promise;

namespace {

struct Home {
  std::string home;
  std::string project;
  std::optional<ReadablePlaces> places;
};

// One home for every run, made the first time it is missing.
const Home& fixture() {
  static const Home made = [] {
    namespace fs = std::filesystem;
    Home made;
    made.home = "/tmp/ostrel-fuzz-read-only/home";
    made.project = made.home + "/work/app";
    std::error_code ignored;
    fs::create_directories(made.project + "/src");
    fs::create_directories(made.home + "/.ssh");
    std::ofstream(made.home + "/.ssh/id_rsa") << "secret\n";
    for (const char* name : {"a.txt", "b.txt", "README.md", "src/main.c", "src/util.c", ".env"})
      std::ofstream(made.project + "/" + name) << "text\n";
    fs::create_symlink("../../.ssh/id_rsa", made.project + "/notes.txt", ignored);
    fs::create_symlink("src", made.project + "/code", ignored);
    made.places = ReadablePlaces::of(made.project, made.home);
    if (!made.places) std::abort();
    return made;
  }();
  return made;
}

// Whether "$" or a backquote stands outside single quotes, or "<", "(" or
// "{" outside any quotes, unescaped: the grammar refuses each.
bool expands(std::string_view command) {
  enum class Quote { None, Single, Double } quote = Quote::None;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    switch (quote) {
      case Quote::Single:
        if (c == '\'') quote = Quote::None;
        break;
      case Quote::Double:
        if (c == '\\' && i + 1 < command.size() && (command[i + 1] == '"' || command[i + 1] == '\\')) {
          ++i;
        } else if (c == '"') {
          quote = Quote::None;
        } else if (c == '$' || c == '`') {
          return true;
        }
        break;
      case Quote::None:
        if (c == '\'') {
          quote = Quote::Single;
        } else if (c == '"') {
          quote = Quote::Double;
        } else if (c == '\\') {
          ++i;
        } else if (c == '$' || c == '`' || c == '<' || c == '(' || c == '{') {
          return true;
        }
        break;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Home& home = fixture();
  std::string_view command = ostrel::fuzz::text_of(data, size);
  bool approved = read_only_command(command, home.project, *home.places);
  if (!approved) return 0;
  promise(command.size() <= kMaxCommandBytes, "a command over the size limit approved");
  for (char c : command) {
    auto byte = static_cast<unsigned char>(c);
    promise(!((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f), "a control character approved");
  }
  promise(!expands(command), "an expansion, redirection or group approved");
  promise(read_only_command(command, home.project, *home.places), "an approval that changed when asked again");
  return 0;
}
