#include "protocol/handlers.h"

#include <stdexcept>

namespace ostrel::worker {

void Handlers::add(Command command, Handler handler) {
  auto& slot = handlers_[static_cast<std::size_t>(command)];
  if (slot) throw std::logic_error("handler added twice: " + std::string(command_name(command)));
  slot = std::move(handler);
}

bool Handlers::served(Command command) const { return static_cast<bool>(handlers_[static_cast<std::size_t>(command)]); }

Result<json::Json> Handlers::run(Command command, Replica& replica, const json::Json& fields) const {
  const auto& handler = handlers_[static_cast<std::size_t>(command)];
  if (!handler) return std::unexpected(Error::UnsupportedSchema);
  return handler(replica, fields);
}

}  // namespace ostrel::worker
