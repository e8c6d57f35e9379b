// The checks of Instagram media addresses and bodies: pure functions of
// their input, shared by every reader of Instagram media.
#include "desktop/sources/instagram/media.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "core/ascii.h"
#include "core/base64.h"

namespace ostrel::instagram {

namespace {

constexpr std::array<std::string_view, 3> kImageTypes = {"image/png", "image/jpeg", "image/webp"};
constexpr std::int64_t kLongestStory = 86'400;
constexpr std::size_t kLeastMp4 = 12;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool number(std::string_view text, int& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Seconds since the epoch of an RFC 3339 date and time with its offset.
std::optional<std::int64_t> rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(text.substr(0, 4), year) || !number(text.substr(5, 2), month) || !number(text.substr(8, 2), day) ||
      !number(text.substr(11, 2), hour) || !number(text.substr(14, 2), minute) ||
      !number(text.substr(17, 2), second)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  int offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (!number(rest.substr(1, 2), oh) || !number(rest.substr(4, 2), om) || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86'400 + hour * 3'600 + minute * 60 + std::min(second, 59) - offset;
}

}  // namespace

// The media type of a Content-Type value: before any ";", trimmed; none
// when the value holds anything but tabs and visible ASCII.
std::optional<std::string> media_type(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  std::string_view type = *header;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return ascii_lower(type);
}

std::expected<web_address::Address, std::string> media_url(std::string_view text) {
  auto parsed = web_address::parse(text);
  if (!parsed) return fail(kInvalidMediaUrlText);
  if (parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty() || parsed->port ||
      !parsed->host) {
    return fail(kUnsupportedHostText);
  }
  const std::string& host = *parsed->host;
  const bool on_cdn = std::any_of(kMediaHostSuffixes.begin(), kMediaHostSuffixes.end(), [&](std::string_view suffix) {
    return host.size() > suffix.size() && host.ends_with(suffix);
  });
  if (!on_cdn) return fail(kUnsupportedHostText);
  return std::move(*parsed);
}

bool media_expired(const web_address::Address& url, std::int64_t now) {
  if (!url.query) return false;
  for (const auto& [name, value] : web_address::form_decode(*url.query)) {
    if (name != "oe") continue;
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return false;
    const std::uint64_t most = negative ? 0x8000'0000'0000'0000ULL : 0x7FFF'FFFF'FFFF'FFFFULL;
    if (magnitude > most) return false;
    const std::int64_t expiry = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return expiry <= now;
  }
  return false;
}

std::expected<Image, std::string> image_body(MediaResponse response, std::size_t cap) {
  auto type = media_type(response.content_type);
  if (!type || std::find(kImageTypes.begin(), kImageTypes.end(), *type) == kImageTypes.end()) {
    return fail(kUnsupportedImageText);
  }
  if (response.over_cap || response.body.size() > cap) return fail(kImageTooLargeText);
  if (response.failed) return fail(kImageFailedText);
  return Image{std::move(*type), std::move(response.body)};
}

std::expected<Bytes, std::string> video_body(MediaResponse response, std::size_t cap) {
  auto type = media_type(response.content_type);
  if (!type || *type != "video/mp4") return fail(kUnsupportedVideoText);
  if (response.announced_length && *response.announced_length > cap) return fail(kVideoTooLargeText);
  if (response.over_cap || response.body.size() > cap) return fail(kVideoTooLargeText);
  if (response.failed) return fail(kVideoStoppedText);
  const Bytes& body = response.body;
  if (body.size() < kLeastMp4 || std::memcmp(body.data() + 4, "ftyp", 4) != 0) return fail(kNotMp4Text);
  return std::move(response.body);
}

std::string data_url(const Image& image) {
  return "data:" + image.type + ";base64," +
         base64::encode(std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
}

std::expected<void, std::string> live_story(std::string_view expires_at, std::int64_t now) {
  auto expiry = rfc3339(expires_at);
  if (!expiry) return fail(kInvalidExpiryText);
  if (now < *expiry && *expiry <= now + kLongestStory) return {};
  return fail(kStoryExpiredText);
}

}  // namespace ostrel::instagram
