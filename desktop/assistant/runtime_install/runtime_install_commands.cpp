// The commands of the runtime installation area, one line per command
// family.
#include "desktop/assistant/runtime_install/runtime_install.h"

namespace ostrel::runtime_install {

void register_commands(app::CommandTable& table) {
  serve_install_assistant(table, [](std::string_view id) { return runtimes::managed::connection(id); });
}

}  // namespace ostrel::runtime_install
