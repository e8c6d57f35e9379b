#include "protocol/commands.h"

namespace ostrel::worker {

void define_people_commands(SchemaTable& table) {
  using namespace schema;
  (void)table;
}

}  // namespace ostrel::worker
