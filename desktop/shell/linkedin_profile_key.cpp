#include "desktop/shell/linkedin_profile_key.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/ascii.h"
#include "core/percent.h"
#include "desktop/shell/site_windows.h"

namespace ostrel::linkedin {

namespace {

bool valid_utf8(std::string_view text) {
  icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string back;
  decoded.toUTF8String(back);
  return back == text;
}

// The slug percent-decoded, or as it was when it does not decode cleanly.
std::string percent_decoded(std::string_view slug) {
  std::string out;
  for (std::size_t i = 0; i < slug.size(); ++i) {
    if (slug[i] != '%') {
      out += slug[i];
      continue;
    }
    if (i + 2 >= slug.size() || percent::hex_value(slug[i + 1]) < 0 || percent::hex_value(slug[i + 2]) < 0) return std::string(slug);
    out += static_cast<char>(percent::hex_value(slug[i + 1]) * 16 + percent::hex_value(slug[i + 2]));
    i += 2;
  }
  return valid_utf8(out) ? out : std::string(slug);
}

// ASCII texts take a fast road: root lower-casing only maps A-Z there.
std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(text);
  }
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

// A bare handle: after leading "@", an ASCII letter or digit and then 2 to
// 100 bytes of ASCII letters, digits, "-" and "_".
std::optional<std::string_view> bare_handle(std::string_view text) {
  while (text.starts_with('@')) text.remove_prefix(1);
  if (text.size() < 2 || text.size() > 100 || !ascii_alnum(text[0])) return std::nullopt;
  for (char c : text) {
    if (!ascii_alnum(c) && c != '-' && c != '_') return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> profile_key(std::string_view text) {
  std::string_view rest = site_windows::trim_white(text);
  if (rest.empty() || rest.size() > kMaxReferenceBytes) return std::nullopt;
  for (std::string_view scheme : {"https://", "http://", "HTTPS://", "HTTP://"}) {
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  std::string lowered = ascii_lower(rest);
  std::string needle = std::string(kProfileHost) + "/";
  std::string section;
  std::string_view tail;
  if (auto found = lowered.find(needle); found != std::string::npos) {
    std::string_view prefix = std::string_view(rest).substr(0, found);
    if (!prefix.empty() && !prefix.ends_with('.')) return std::nullopt;
    while (prefix.ends_with('.')) prefix.remove_suffix(1);
    if (prefix.find_first_of("/:@") != std::string_view::npos) return std::nullopt;
    std::string_view after = rest.substr(found + needle.size());
    auto slash = after.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    section = ascii_lower(after.substr(0, slash));
    if (section != "in" && section != "pub") return std::nullopt;
    tail = after.substr(slash + 1);
  } else if (rest.starts_with("/in/")) {
    section = "in", tail = rest.substr(4);
  } else if (rest.starts_with("in/")) {
    section = "in", tail = rest.substr(3);
  } else if (rest.starts_with("/pub/")) {
    section = "pub", tail = rest.substr(5);
  } else if (rest.starts_with("pub/")) {
    section = "pub", tail = rest.substr(4);
  } else {
    auto handle = bare_handle(rest);
    if (!handle) return std::nullopt;
    section = "in", tail = *handle;
  }
  std::string_view slug = site_windows::trim_white(tail.substr(0, tail.find_first_of("/?#")));
  if (slug.empty() || site_windows::has_white(slug)) return std::nullopt;
  std::string decoded = percent_decoded(slug);
  std::string result = unicode_lower(site_windows::trim_white(decoded));
  if (result.empty() || result.size() > kMaxSlugBytes || result.find('/') != std::string::npos ||
      site_windows::has_white(result) || site_windows::has_control(result)) {
    return std::nullopt;
  }
  return section + "/" + result;
}

std::string profile_url(std::string_view key) { return std::string(kProfileOrigin) + "/" + std::string(key); }

}  // namespace ostrel::linkedin
