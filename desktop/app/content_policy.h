// A content-security policy as directives with their sources: read from the
// configured text, given the per-page script sources when a page is served,
// and written back as the header's text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::app {

class ContentPolicy {
 public:
  // Splits at ";", trims each piece and splits it at spaces: the first word
  // is the directive's name, the rest its sources in order. Empty pieces are
  // dropped.
  static ContentPolicy parse(std::string_view text);

  // Gives directive `name` (created when missing) "'self'" unless it has it,
  // then a nonce source per nonce in order, then the hashes. Nothing changes
  // when there are neither nonces nor hashes.
  void admit(std::string_view name, const std::vector<std::string>& nonces,
             const std::vector<std::string_view>& hashes);

  // Each directive as its name and its sources joined by single spaces,
  // directives joined by "; ".
  std::string text() const;

  const std::vector<std::string>* sources(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> directives_;
};

}  // namespace ostrel::app
