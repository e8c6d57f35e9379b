// The answer of a reasoning model without its reasoning. Everything between
// "<think>" and the next "</think>" is left out; an unfinished think section
// hides the rest of the text; and a "<", "<t", … "<think" at the very end (a
// tag that may still be arriving) is held back. Nothing else changes: white
// space and a "</think>" without its opening tag stay.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::runtimes::local {

std::string visible_text(std::string_view raw);

// `visible_text` of a raw text that grows piece by piece, kept up to date as
// it grows. Every raw byte is looked at a bounded number of times, so a long
// stream costs time in proportion to its length. After any sequence of
// `append` calls, `text()` equals `visible_text` of all that was appended.
class VisibleText {
 public:
  void append(std::string_view piece);
  // Appends `piece` when it joins the visible text unchanged and that is
  // plain at once: nothing is held back, no think section is open and the
  // piece has no "<" (most pieces of an answer). Returns false, appending
  // nothing, otherwise.
  bool append_plain(std::string_view piece);

  std::size_t size() const;
  // The visible text from byte `from` on (`from` at most `size()`).
  std::string from(std::size_t from) const;
  // The same into `out`, replacing what it held, for callers that keep one
  // buffer for many pieces.
  void from(std::size_t from, std::string& out) const;
  std::string text() const { return from(0); }
  // Whether byte `at` starts a character (or is the end).
  bool boundary(std::size_t at) const;

 private:
  // How many bytes at the end of settled_ + rest_ are a tag still arriving.
  std::size_t held_back() const;
  char byte_at(std::size_t at) const;

  std::string settled_;   // visible text of all the raw text before rest_
  std::string rest_;      // raw text that may still start or close a tag
  bool in_think_ = false;  // rest_ lies after an unclosed "<think>"
  std::size_t held_ = 0;   // held_back() as the last append left it
};

}  // namespace ostrel::runtimes::local
