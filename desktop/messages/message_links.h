// Links in a message text: the words that carry a scheme ("http://",
// "mailto:" and the like), begin with "www." or look like a domain name
// under a known top-level domain. Used to keep links out of the owner's
// writing examples.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::reply_drafts {

std::vector<std::string> links(std::string_view text);

}  // namespace ostrel::reply_drafts
