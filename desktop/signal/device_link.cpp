#include "desktop/signal/device_link.h"

#include <qrencode.h>

#include "core/base64.h"
#include "core/bytes.h"
#include "core/percent.h"

namespace ostrel::signal {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumPixels = 280;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> link_address(std::string_view first_line) {
  const auto refused = std::unexpected(std::string(kUnsupportedLinkText));
  if (first_line.size() > kLinkLineLimit || !valid_utf8(first_line)) return refused;
  while (!first_line.empty() && space(first_line.front())) first_line.remove_prefix(1);
  while (!first_line.empty() && space(first_line.back())) first_line.remove_suffix(1);
  constexpr std::string_view kPrefix = "sgnl://linkdevice";
  if (!first_line.starts_with(kPrefix)) return refused;
  std::string_view rest = first_line.substr(kPrefix.size());
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (!rest.starts_with('?')) return refused;
  std::string_view query = rest.substr(1);
  if (auto fragment = query.find('#'); fragment != std::string_view::npos) query = query.substr(0, fragment);
  bool uuid = false, pub_key = false;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::string name = percent::decode(pair.substr(0, pair.find('=')), percent::Plus::Space);
    uuid = uuid || name == "uuid";
    pub_key = pub_key || name == "pub_key";
  }
  if (!uuid || !pub_key) return refused;
  return std::string(first_line);
}

std::expected<std::string, std::string> qr_data_uri(std::string_view address) {
  std::string text(address);
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  wipe(text);
  if (code == nullptr) return std::unexpected(std::string("Signal QR unavailable"));
  const int modules = code->width + 2 * kQuietZone;
  const int pixel = (kMinimumPixels + modules - 1) / modules;
  const int size = modules * pixel;
  const std::string side = std::to_string(size), view = std::to_string(modules);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  svg.append(side).append("\" height=\"").append(side).append("\" viewBox=\"0 0 ").append(view).append(" ").append(view);
  svg.append("\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"");
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (code->data[y * code->width + x] & 1) {
        svg.append("M").append(std::to_string(x + kQuietZone)).append(" ");
        svg.append(std::to_string(y + kQuietZone)).append("h1v1h-1z");
      }
    }
  }
  svg += "\"/></svg>";
  QRcode_free(code);
  return "data:image/svg+xml;base64," + base64::encode(svg);
}

}  // namespace ostrel::signal
