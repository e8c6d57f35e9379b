// What an Ostrel-it answer asks for: a reply in a conversation, or text
// inserted into another writing field. Only the lines before "DRAFT:" count;
// one of them reading "KIND: INSERT" (any letter case, trimmed) makes it an
// insert, anything else a reply.
#pragma once

#include <string_view>

namespace ostrel::computer_input {

enum class Kind { Reply, Insert };

Kind kind_of(std::string_view answer);

}  // namespace ostrel::computer_input
