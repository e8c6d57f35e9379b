// The deep-link state: the address that arrived before the interface could
// take it, held until the interface asks for it, and whether a link was
// refused meanwhile.
#pragma once

#include <atomic>

#include "core/json.h"
#include "desktop/app/state_parts.h"

namespace ostrel::deep_links {

// Why the newest link the window has not heard of was refused.
enum class Refusal {
  None,
  NotAccountPage,  // not a page of the account web app
  SignIn,          // on the web app, but carrying a sign-in, token or redirect
  NotAppPage,      // a link to a page of the program that names none of its pages
};

struct DeepLinkState {
  app::Slot<json::Json> pending;
  std::atomic<Refusal> refused{Refusal::None};  // since the last take, and after the last accepted link
};

}  // namespace ostrel::deep_links
