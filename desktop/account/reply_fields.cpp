// Reading the parts of an answer that the transports report: the
// retry-after delay and the machine error code.
#include <algorithm>
#include <limits>

#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

namespace {

constexpr std::size_t kMaxCodeBytes = 40;

}  // namespace

std::optional<std::uint64_t> retry_after(const HttpResponse& response) {
  auto value = response.header("retry-after");
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

std::optional<std::string> error_code(std::string_view body, std::size_t limit) {
  if (body.size() > limit) return std::nullopt;
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto code = parsed->find("code");
  if (code == parsed->end() || !code->is_string()) return std::nullopt;
  const auto& text = code->get_ref<const std::string&>();
  if (text.size() > kMaxCodeBytes) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) {
    return std::nullopt;
  }
  return text;
}

}  // namespace ostrel::ostrel_account
