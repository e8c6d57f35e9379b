// The web interface as the program carries it: every file of the exported
// interface, compressed with brotli, under its key ("/index.html",
// "/agent-face/neutral.svg"), together with the script hashes of the pages'
// content-security policy, all computed when the program was built.
//
// A set only refers to its bytes: the program's own set lives in read-only
// data for the life of the program; a set made by a test must not outlive
// the storage it refers to.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

struct WebAsset {
  std::string_view key;         // "/" + the file's path in the export
  std::string_view compressed;  // brotli (RFC 7932)
  std::size_t size = 0;         // bytes once decompressed
};

class WebAssets {
 public:
  WebAssets() = default;
  WebAssets(std::vector<WebAsset> assets, std::vector<std::string_view> global_script_hashes,
            std::map<std::string_view, std::vector<std::string_view>, std::less<>> page_script_hashes);

  // The asset under exactly this key, or null.
  const WebAsset* find(std::string_view key) const;

  // One hash source per script file of the export, in key order.
  const std::vector<std::string_view>& global_script_hashes() const { return global_script_hashes_; }
  // The hash sources of the inline scripts of the page under `key`, in
  // document order; empty for a key that is no page.
  const std::vector<std::string_view>& page_script_hashes(std::string_view key) const;

  std::size_t size() const { return assets_.size(); }
  const std::map<std::string_view, WebAsset, std::less<>>& assets() const { return assets_; }

 private:
  std::map<std::string_view, WebAsset, std::less<>> assets_;
  std::vector<std::string_view> global_script_hashes_;
  std::map<std::string_view, std::vector<std::string_view>, std::less<>> page_script_hashes_;
};

// The asset's bytes, decompressed anew; fails when the stored bytes are not
// a whole brotli stream of the recorded size.
std::expected<std::string, std::string> decompress(const WebAsset& asset);

}  // namespace ostrel::app
