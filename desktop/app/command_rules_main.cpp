// ostrel-command-rules: prints the command list's argument rules for the web
// interface's tests (see command_rules.h). After a change to the command
// list: build/desktop/app/ostrel-command-rules > web/test/command_rules.json
#include <cstdio>

#include "desktop/app/command_rules.h"

int main() {
  auto text = ostrel::app::command_rules_text();
  if (!text) {
    std::fprintf(stderr, "ostrel-command-rules: %s\n", text.error().c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
