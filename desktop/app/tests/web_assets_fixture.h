// A small embedded set made in a test: files are compressed the way the
// build does it, and the set refers to storage that the fixture owns.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "desktop/app/page_scripts.h"
#include "desktop/app/web_assets.h"

namespace ostrel::app::testing {

struct AssetFixture {
  std::deque<std::string> storage;  // stable addresses for the views

  std::string_view keep(std::string text) { return storage.emplace_back(std::move(text)); }

  static std::string brotli(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }

  // A set of these files with the hashes the build would compute.
  WebAssets make(const std::map<std::string, std::string>& files) {
    std::vector<WebAsset> assets;
    std::vector<std::string_view> scripts;
    std::map<std::string_view, std::vector<std::string_view>, std::less<>> pages;
    for (const auto& [key, content] : files) {
      auto k = keep(key);
      assets.push_back({k, keep(brotli(content)), content.size()});
      if (key.ends_with(".js")) scripts.push_back(keep(script_hash_source(content)));
      if (key.ends_with(".html")) {
        auto& list = pages[k];
        for (const auto& body : inline_script_bodies(content)) {
          list.push_back(keep(script_hash_source(std::string_view(content).substr(body.offset, body.size))));
        }
      }
    }
    return WebAssets(std::move(assets), std::move(scripts), std::move(pages));
  }
};

}  // namespace ostrel::app::testing
