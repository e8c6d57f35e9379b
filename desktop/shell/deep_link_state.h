// The deep-link state: the address that arrived before the interface could
// take it, held until the interface asks for it, and whether a link was
// refused meanwhile.
#pragma once

#include <atomic>

#include "core/json.h"
#include "desktop/app/state_parts.h"

namespace ostrel::deep_links {

struct DeepLinkState {
  app::Slot<json::Json> pending;
  std::atomic<bool> refused{false};  // a link was refused since the last take
};

}  // namespace ostrel::deep_links
