// Redaction of personal details before an overnight text is stored in a
// digest or leaves this computer: links, e-mail addresses, keys and tokens,
// bank account numbers, payment card numbers (Luhn-checked), national
// identity numbers, one-time codes, phone numbers and long numbers become
// bracketed placeholders.
//
// The patterns are compiled once per process, on first use, and shared
// read-only by every thread; both operations are pure and never fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::overnight::redact {

// `text` with every recognised span replaced by its placeholder.
std::string redact(std::string_view text);

// The redacted text as one line: control characters become spaces, white
// space is collapsed to single spaces, and a text longer than `limit`
// characters keeps its first `limit` - 1 characters and ends in "…".
std::string line(std::string_view text, std::size_t limit);

}  // namespace ostrel::overnight::redact
