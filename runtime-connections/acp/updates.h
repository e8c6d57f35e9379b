// What a running prompt turn hands out and takes in besides its answer: the
// owner's mid-turn messages (`Steer`), the outcome of each, and the streamed
// `Update` values that the turn's caller relays to the interface.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/json.h"

namespace ostrel::runtimes::acp {

// One message the owner added while a turn runs.
struct Steer {
  std::string id;    // chosen by the interface
  std::string text;  // as the owner typed it
};

// How a steering message ended.
enum class SteerOutcome { Injected, Rejected, Timeout };

// One streamed update of a prompt turn.
struct Update {
  struct Text {
    std::string text;  // a piece of answer text to append
  };
  struct Activity {
    std::string text;  // one line of the turn's activity list
  };
  struct Status {
    std::string text;  // the turn's current status
  };
  struct Permission {
    json::Json request;  // a permission request put to the owner
  };
  struct Steer {
    std::string id;
    std::string text;
    std::uint64_t offset = 0;  // the answer's length in UTF-16 code units when the message was taken
    SteerOutcome outcome = SteerOutcome::Rejected;
  };
  std::variant<Text, Activity, Status, Permission, Steer> kind;
};

}  // namespace ostrel::runtimes::acp
