// ostrel-command-answers: prints the answers of the commands whose shapes
// the views read, as their handlers give them on fixture homes (see
// command_answers.h). After a change to one of those answers:
// build/bin/ostrel-command-answers > web/test/command_answers.json
#include <cstdio>
#include <filesystem>

#include "testing/command_answers.h"

int main(int, char** argv) {
  auto bin_dir = std::filesystem::absolute(std::filesystem::path(argv[0])).parent_path();
  auto text = ostrel::testing::command_answers_text(bin_dir);
  if (!text) {
    std::fprintf(stderr, "ostrel-command-answers: %s\n", text.error().c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
