#include "desktop/app/app_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "desktop/app/context.h"

namespace ostrel::app {

namespace {

// The page extends under a transparent title bar on the maker's platform;
// here the window keeps its ordinary title bar.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.title = kProductName;
  w.url = "index.html";
  w.width = 1200;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.visible = false;
  w.resizable = true;
  w.center = false;
  w.decorations = true;
  w.background = {5, 5, 5};
  return w;
}

constexpr char kContentSecurityPolicy[] =
    "default-src 'self' 'unsafe-inline' 'unsafe-eval'; img-src 'self' asset: https: blob: data:; "
    "connect-src 'self' ipc: http://ipc.localhost; media-src 'self' blob:;";

constexpr char kUpdateFeed[] =
    "https://storage.ostrel.example/storage/v1/object/public/ostrel-storage/desktop/releases/latest.json";

// The deployer's updater key. None is set in this build, so no downloaded
// update can ever verify.
constexpr char kUpdaterPublicKey[] = "";
constexpr std::size_t kUpdaterPublicKeyChars = 152;

bool is_number(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (text.size() == 1 || text.front() != '0');
}

bool is_identifier_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = std::min(text.find('.', at), text.size());
    std::string_view part = text.substr(at, end - at);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        })) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

// Scheme "://" host [":" port] ["/" ...], with a host of letters, digits,
// dots and hyphens.
bool is_web_address(std::string_view text, std::string_view scheme) {
  std::string prefix = std::string(scheme) + "://";
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
      })) {
    return false;
  }
  if (host.size() < authority.size()) {
    std::string_view port = authority.substr(host.size() + 1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return false;
  }
  return true;
}

bool is_base64(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; });
}

}  // namespace

const AppConfig& program_config() {
  static const AppConfig config = [] {
    AppConfig c;
    c.product_name = kProductName;
    c.version = "0.1.1";
    c.identifier = kIdentifier;
    c.authors = "Ostrel";
    c.description = "Ostrel desktop app";
    c.package_name = "ostrel-desktop";
    c.windows = {main_window()};
    c.content_security_policy = kContentSecurityPolicy;
    c.capabilities = program_capabilities();
    c.development_url = "http://localhost:3000/";
    c.release_source = "../out";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.updater = {{kUpdateFeed}, kUpdaterPublicKey};
    return c;
  }();
  return config;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  auto fail = [&] { return std::unexpected("the version " + std::string(text) + " is not a semantic version"); };
  Version v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!is_identifier_list(v.build)) return fail();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!is_identifier_list(v.pre_release)) return fail();
    core = core.substr(0, dash);
  }
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? core.find('.', at) : core.size();
    if (end == std::string_view::npos) return fail();
    std::string_view number = core.substr(at, end - at);
    if (!is_number(number)) return fail();
    auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (error != std::errc() || stop != number.data() + number.size()) return fail();
    at = end + 1;
  }
  return v;
}

std::expected<ShellAcl, std::string> validate(const AppConfig& config) {
  if (auto version = parse_version(config.version); !version) return std::unexpected(version.error());
  if (!is_web_address(config.development_url, "http") && !is_web_address(config.development_url, "https")) {
    return std::unexpected("the development address " + config.development_url + " is not a web address");
  }
  for (const auto& endpoint : config.updater.endpoints) {
    if (!is_web_address(endpoint, "https")) {
      return std::unexpected("the update feed " + endpoint + " is not an https address");
    }
  }
  const auto& key = config.updater.public_key;
  if (!key.empty() && (key.size() != kUpdaterPublicKeyChars || !is_base64(key))) {
    return std::unexpected(std::string("the updater key is not the base64 text of a minisign public key"));
  }
  return ShellAcl::resolve(config.capabilities);
}

}  // namespace ostrel::app
