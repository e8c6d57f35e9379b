// Links in a text, each in a normal form so that two spellings of the same
// address compare equal as plain text: lower-case ASCII, without a leading
// "https://" or "http://", without a leading "www." and without trailing
// "/". A word is a link when it carries a scheme mark ("http://", "www.",
// "mailto:", ...), or looks like a domain name whose first label is not all
// digits and which has a path or ends in one of a fixed set of common
// endings. Pure; never fails. Draft validation keeps new links out of
// drafts; the writing samples keep messages with links out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::reply_drafts {

// The normal forms of the links of `text`, in order, repeats included.
std::vector<std::string> links(std::string_view text);

}  // namespace ostrel::reply_drafts
