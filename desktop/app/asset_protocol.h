// Serving the embedded interface to the program's web views under the
// shell's own scheme. A request address is cut to its path, looked up by
// exact key with the fallbacks of a static export (path.html, path/index.html,
// and at last index.html, so any unknown path shows the home page), and
// answered from memory: no file is read and nothing is cached. The content
// type comes from the bytes where they say it, else from the requested
// path's extension. A page gets its policy with a fresh nonce per load, the
// same nonce that its page-nonce element carries.
//
// Keys are looked up in the embedded map only, so no request address can
// name anything outside the export, whatever dots or escapes it holds.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app/web_assets.h"

namespace ostrel::app {

// The tokens that the exported pages carry where a nonce belongs. They are
// replaced in the page's markup, never inside a script's body, whose hash
// the policy names.
inline constexpr char kScriptNoncePlaceholder[] = "ostrel-script-nonce-placeholder-7d3f91c2a5e84b06";
inline constexpr char kStyleNoncePlaceholder[] = "ostrel-style-nonce-placeholder-2c6e0b9f4d1a8357";

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header by its exact name, or null.
  const std::string* header(std::string_view name) const;
};

// An unpredictable 64-bit number for one nonce.
using NonceSource = std::function<std::expected<std::uint64_t, std::string>()>;

// A nonce from the operating system's random source.
std::expected<std::uint64_t, std::string> random_nonce();

// The path that a request address names, without its leading "/":
// "index.html" for the root, "settings" for ".../settings/?x#y".
std::string request_path(std::string_view address);

// The type of `body` served for `path`.
std::string content_type(std::string_view path, std::string_view body);

// The response to one request of the asset scheme.
AssetResponse serve_asset(const WebAssets& assets, std::string_view configured_policy, std::string_view address,
                          const NonceSource& nonce = random_nonce);

}  // namespace ostrel::app
