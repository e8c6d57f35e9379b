#include "desktop/app/asset_protocol.h"

#include <array>
#include <cctype>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/crypto.h"
#include "core/percent.h"
#include "desktop/app/content_policy.h"
#include "desktop/app/page_scripts.h"
#include "desktop/app/shell.h"

namespace ostrel::app {

namespace {

constexpr char kIndex[] = "index.html";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  if (first < 0x80) return 1;
  std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
  if (length == 0 || first > 0xF4 || text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  unsigned char second = byte(at + 1);
  // Overlong forms, surrogates and values above U+10FFFF.
  if (first == 0xE0 && second < 0xA0) return 0;
  if (first == 0xED && second >= 0xA0) return 0;
  if (first == 0xF0 && second < 0x90) return 0;
  if (first == 0xF4 && second >= 0x90) return 0;
  return length;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = utf8_sequence(text, at);
    if (length == 0) {
      out += kReplacementCharacter;
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

// The extension's type; a path without a dot, and any extension not listed,
// is served as a page.
std::string type_by_extension(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view extension = path.substr(dot + 1);
  for (auto [name, type] : kTypes) {
    if (extension == name) return std::string(type);
  }
  return "text/html";
}

bool starts_with_bytes(std::string_view body, std::size_t at, std::string_view signature) {
  return body.size() >= at + signature.size() && body.compare(at, signature.size(), signature) == 0;
}

bool starts_with_nocase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// The type that the leading bytes show, or "" when they show none or show
// plain text.
std::string sniffed_type(std::string_view body) {
  using namespace std::string_view_literals;
  struct Signature {
    std::size_t at;
    std::string_view bytes;
    std::string_view type;
  };
  static const Signature kSignatures[] = {
      {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
      {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
      {0, "GIF87a"sv, "image/gif"},
      {0, "GIF89a"sv, "image/gif"},
      {0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
      {0, "%PDF-"sv, "application/pdf"},
      {0, "wOFF"sv, "font/woff"},
      {0, "wOF2"sv, "font/woff2"},
      {0, "\x00" "asm"sv, "application/wasm"},
      {4, "ftyp"sv, "video/mp4"},
      {0, "PK\x03\x04"sv, "application/zip"},
      {0, "\x1F\x8B"sv, "application/gzip"},
  };
  if (starts_with_bytes(body, 0, "RIFF") && starts_with_bytes(body, 8, "WEBP")) return "image/webp";
  for (const auto& s : kSignatures) {
    if (starts_with_bytes(body, s.at, s.bytes)) return std::string(s.type);
  }
  std::string_view text = body;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t first = text.find_first_not_of(" \t\n\r\f");
  if (first != std::string_view::npos) {
    text.remove_prefix(first);
    if (starts_with_nocase(text, "<!doctype html") || starts_with_nocase(text, "<html")) return "text/html";
  }
  return "";
}

// Replaces each occurrence of `placeholder` in the page's markup by a fresh
// nonce and gives the nonces in order of occurrence.
std::expected<std::vector<std::string>, std::string> insert_nonces(std::string& page, std::string_view placeholder,
                                                                   const NonceSource& nonce) {
  std::vector<std::string> nonces;
  if (page.find(placeholder) == std::string::npos) return nonces;
  auto bodies = inline_script_bodies(page);
  std::string out;
  out.reserve(page.size());
  std::size_t at = 0;
  std::size_t body = 0;
  while (true) {
    std::size_t found = page.find(placeholder, at);
    if (found == std::string::npos) break;
    while (body < bodies.size() && bodies[body].offset + bodies[body].size <= found) ++body;
    bool in_script = body < bodies.size() && bodies[body].offset <= found;
    out.append(page, at, found - at);
    if (in_script) {
      out.append(placeholder);
    } else {
      auto value = nonce();
      if (!value) return std::unexpected(value.error());
      nonces.push_back(std::to_string(*value));
      out += nonces.back();
    }
    at = found + placeholder.size();
  }
  out.append(page, at);
  page = std::move(out);
  return nonces;
}

AssetResponse failure(std::string text) {
  AssetResponse response;
  response.status = 500;
  response.headers = {{"Access-Control-Allow-Origin", kAssetOrigin}, {"Content-Type", "text/plain"}};
  response.body = std::move(text);
  return response;
}

const WebAsset* find_with_fallbacks(const WebAssets& assets, const std::string& path) {
  if (const auto* asset = assets.find("/" + path)) return asset;
  if (const auto* asset = assets.find("/" + path + ".html")) {
    spdlog::debug("Asset `{}` not found; fallback to {}.html", path, path);
    return asset;
  }
  if (const auto* asset = assets.find("/" + path + "/index.html")) {
    spdlog::debug("Asset `{}` not found; fallback to {}/index.html", path, path);
    return asset;
  }
  spdlog::debug("Asset `{}` not found; fallback to index.html", path);
  return assets.find(std::string("/") + kIndex);
}

}  // namespace

const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::expected<std::uint64_t, std::string> random_nonce() {
  auto bytes = crypto::random_bytes(sizeof(std::uint64_t));
  if (!bytes) return std::unexpected(bytes.error());
  std::uint64_t value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

std::string request_path(std::string_view address) {
  // 1. Query and fragment are ignored.
  address = address.substr(0, address.find_first_of("?#"));
  // 2. Only an address of the program's origin has a path.
  std::string_view origin = kAssetOrigin;
  std::string_view path;
  if (address.starts_with(origin) && (address.size() == origin.size() || address[origin.size()] == '/')) {
    path = address.substr(origin.size());
  }
  // 3. One trailing "/" goes; escapes are decoded.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = replace_invalid_utf8(percent::decode(path));
  // 4. The root is the home page.
  if (decoded.empty()) return kIndex;
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string content_type(std::string_view path, std::string_view body) {
  if (path.ends_with(".svg")) return "image/svg+xml";
  std::string sniffed = sniffed_type(body);
  return sniffed.empty() ? type_by_extension(path) : sniffed;
}

AssetResponse serve_asset(const WebAssets& assets, std::string_view configured_policy, std::string_view address,
                          const NonceSource& nonce) {
  std::string path = request_path(address);
  const WebAsset* asset = find_with_fallbacks(assets, path);
  if (asset == nullptr) return failure("the interface has no page index.html");
  auto body = decompress(*asset);
  if (!body) return failure(body.error());

  AssetResponse response;
  response.headers = {{"Access-Control-Allow-Origin", kAssetOrigin}, {"Content-Type", content_type(path, *body)}};
  if (asset->key.ends_with(".html")) {
    auto policy = ContentPolicy::parse(configured_policy);
    auto script_nonces = insert_nonces(*body, kScriptNoncePlaceholder, nonce);
    if (!script_nonces) return failure(script_nonces.error());
    std::vector<std::string_view> hashes = assets.global_script_hashes();
    const auto& page_hashes = assets.page_script_hashes(asset->key);
    hashes.insert(hashes.end(), page_hashes.begin(), page_hashes.end());
    policy.admit("script-src", *script_nonces, hashes);
    auto style_nonces = insert_nonces(*body, kStyleNoncePlaceholder, nonce);
    if (!style_nonces) return failure(style_nonces.error());
    policy.admit("style-src", *style_nonces, {});
    response.headers.emplace_back("Content-Security-Policy", policy.text());
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace ostrel::app
