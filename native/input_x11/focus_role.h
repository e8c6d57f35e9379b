// The password-field test over the accessibility bus: the focused object of
// one application, found inside that application only.
//
// The registry lists the applications on the bus; the one whose bus
// connection belongs to the given process is the app in front. Inside it the
// active window is asked, in one call that the app answers from its own
// tree (the bus's Collection interface), for its focused descendant, whose
// role tells a password field. Other apps and their windows are never
// walked, however many objects they hold. Every call is a plain bus call on
// a connection of its own, made on the calling thread with a time limit, so
// no main loop is needed or held; callers keep it off the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::computer_input::x11 {

// What the bus says of the focused object of `pid`'s application: true for a
// password field, false for anything else; nothing when it cannot tell (no
// bus, no app of that process, no focused object, a call unanswered).
std::optional<bool> focused_is_password(std::int32_t pid, std::chrono::milliseconds call_limit);

// The accessibility bus's address, from AT_SPI_BUS_ADDRESS or else from
// org.a11y.Bus on the session bus; empty when there is none.
std::string accessibility_bus_address(std::chrono::milliseconds call_limit);
// Whether that bus can be reached.
bool accessibility_bus_reachable(std::chrono::milliseconds call_limit);

}  // namespace ostrel::computer_input::x11
