// The deep-link state: the address that arrived before the interface could
// take it, held until the interface asks for it.
#pragma once

#include "core/json.h"
#include "desktop/app/state_parts.h"

namespace ostrel::deep_links {

struct DeepLinkState {
  app::Slot<json::Json> pending;
};

}  // namespace ostrel::deep_links
