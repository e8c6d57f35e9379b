// What the engine reads of reply drafting: a conversation message, a
// validated draft and one model answer. Reply drafting owns these records;
// the engine names them here so that its pure rules and its driver do not
// wait on the drafting module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::auto_reply {

// One message of a conversation window, oldest first in every list.
struct Message {
  std::string text;
  std::int64_t time = 0;
  bool from_owner = false;
};

// A validated draft: the text as the model gave it (without a signature),
// whether its confidence was high, whether it used the owner's day, and the
// mission line when there was one.
struct Draft {
  std::string text;
  std::string summary;
  bool confident = false;
  bool used_my_day = false;
  std::optional<std::string> mission;
  std::optional<std::string> origin;
};

// The final text of one model turn and whether the model tried a tool.
struct ModelReply {
  std::string text;
  bool used_tool = false;
};

}  // namespace ostrel::auto_reply
