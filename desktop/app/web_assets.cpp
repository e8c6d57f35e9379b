#include "desktop/app/web_assets.h"

#include <brotli/decode.h>

namespace ostrel::app {

WebAssets::WebAssets(std::vector<WebAsset> assets, std::vector<std::string_view> global_script_hashes,
                     std::map<std::string_view, std::vector<std::string_view>, std::less<>> page_script_hashes)
    : global_script_hashes_(std::move(global_script_hashes)), page_script_hashes_(std::move(page_script_hashes)) {
  for (const auto& asset : assets) assets_.emplace(asset.key, asset);
}

const WebAsset* WebAssets::find(std::string_view key) const {
  auto it = assets_.find(key);
  return it == assets_.end() ? nullptr : &it->second;
}

const std::vector<std::string_view>& WebAssets::page_script_hashes(std::string_view key) const {
  static const std::vector<std::string_view> kNone;
  auto it = page_script_hashes_.find(key);
  return it == page_script_hashes_.end() ? kNone : it->second;
}

std::expected<std::string, std::string> decompress(const WebAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  // One more byte than recorded lets a stream that is longer than its record
  // show itself instead of being cut silently.
  out.resize(out_size + 1);
  std::size_t capacity = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
                              &capacity, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || capacity != out_size) {
    return std::unexpected("the embedded asset " + std::string(asset.key) + " could not be decompressed");
  }
  out.resize(out_size);
  return out;
}

}  // namespace ostrel::app
