#include "desktop/app/content_policy.h"

#include <algorithm>

namespace ostrel::app {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f";

std::string_view trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = text.find_first_not_of(kSpace, at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(kSpace, start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

}  // namespace

ContentPolicy ContentPolicy::parse(std::string_view text) {
  ContentPolicy policy;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    auto parts = words(trim(text.substr(at, end - at)));
    if (!parts.empty()) {
      std::string name = std::move(parts.front());
      parts.erase(parts.begin());
      policy.directives_.emplace_back(std::move(name), std::move(parts));
    }
    at = end + 1;
  }
  return policy;
}

void ContentPolicy::admit(std::string_view name, const std::vector<std::string>& nonces,
                          const std::vector<std::string_view>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives_.begin(), directives_.end(), [&](const auto& d) { return d.first == name; });
  if (it == directives_.end()) {
    directives_.emplace_back(std::string(name), std::vector<std::string>());
    it = std::prev(directives_.end());
  }
  auto& list = it->second;
  if (std::find(list.begin(), list.end(), "'self'") == list.end()) list.emplace_back("'self'");
  for (const auto& nonce : nonces) list.push_back("'nonce-" + nonce + "'");
  for (auto hash : hashes) list.emplace_back(hash);
}

std::string ContentPolicy::text() const {
  std::string out;
  for (const auto& [name, list] : directives_) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : list) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

const std::vector<std::string>* ContentPolicy::sources(std::string_view name) const {
  for (const auto& [n, list] : directives_) {
    if (n == name) return &list;
  }
  return nullptr;
}

}  // namespace ostrel::app
