#include "desktop/updates/update_feed.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "core/json.h"

namespace ostrel::app_update {

namespace {

bool is_numeric(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

std::optional<unsigned long long> number(std::string_view part) {
  if (!is_numeric(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = is_numeric(a), b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::optional<std::string> text_member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::string_view core = text.substr(0, text.find('+'));
  if (core.size() < text.size()) {
    for (auto part : split(text.substr(core.size() + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
  }
  SemanticVersion v;
  std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(core.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_numeric(part) && part.size() > 1 && part.front() == '0')) return std::nullopt;
      v.pre_release.emplace_back(part);
    }
    core = core.substr(0, dash);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release comes after every pre-release of the same version.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

std::expected<std::optional<PendingUpdate>, std::string> newer_release(std::string_view feed, std::string_view current,
                                                                       std::string_view platform) {
  auto document = json::parse_strict(feed);
  if (!document || !document->is_object()) return std::unexpected(std::string("the update feed is not a JSON object"));
  auto version = text_member(*document, "version");
  if (!version) return std::unexpected(std::string("the update feed names no version"));
  auto offered = parse_semantic_version(*version);
  if (!offered) return std::unexpected("the update feed's version " + *version + " is not a semantic version");
  auto running = parse_semantic_version(current);
  if (!running) return std::unexpected("the running version " + std::string(current) + " is not a semantic version");
  if (compare(*offered, *running) != std::strong_ordering::greater) return std::optional<PendingUpdate>{};

  PendingUpdate update;
  update.version = *version;
  update.current_version = std::string(current);
  update.notes = text_member(*document, "notes");
  const json::Json* download = document.operator->();
  if (auto platforms = document->find("platforms"); platforms != document->end() && platforms->is_object()) {
    if (auto entry = platforms->find(std::string(platform)); entry != platforms->end() && entry->is_object()) {
      download = &*entry;
    }
  }
  auto url = text_member(*download, "url");
  auto signature = text_member(*download, "signature");
  if (!url || !signature) {
    return std::unexpected("the update feed offers no download for " + std::string(platform));
  }
  update.url = *url;
  update.signature = *signature;
  return std::optional<PendingUpdate>(std::move(update));
}

}  // namespace ostrel::app_update
