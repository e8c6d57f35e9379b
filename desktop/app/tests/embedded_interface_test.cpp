// The interface that the program really carries: every file of the export
// is there and decompresses whole, every page is served with a policy that
// admits each of its inline scripts and names the nonce its element
// carries, and the windows' start addresses reach their pages.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app/app_config.h"
#include "desktop/app/asset_protocol.h"
#include "desktop/app/content_policy.h"
#include "desktop/app/page_scripts.h"
#include "desktop/app/shell.h"
#include "desktop/web_interface/web_interface.h"

namespace ostrel::app {
namespace {

const WebAssets& carried() { return web_interface::embedded_web_interface(); }

TEST(EmbeddedInterface, HoldsEveryFileWholeWithAHashPerScriptFile) {
  const auto& assets = carried();
  ASSERT_NE(assets.find("/index.html"), nullptr);
  std::size_t scripts = 0;
  for (const auto& [key, asset] : assets.assets()) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(key.starts_with("/"));
    auto bytes = decompress(asset);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), asset.size);
    if (key.ends_with(".js") || key.ends_with(".mjs")) {
      ++scripts;
      auto hash = script_hash_source(*bytes);
      const auto& hashes = assets.global_script_hashes();
      EXPECT_NE(std::find(hashes.begin(), hashes.end(), hash), hashes.end());
    }
  }
  EXPECT_GT(scripts, 0u);
  EXPECT_EQ(assets.global_script_hashes().size(), scripts);
}

TEST(EmbeddedInterface, EveryPageIsServedWithAPolicyThatAdmitsItsOwnScripts) {
  const auto& assets = carried();
  const std::string policy_text = program_config().content_security_policy;
  std::size_t pages = 0;
  for (const auto& [key, asset] : assets.assets()) {
    if (!key.ends_with(".html")) continue;
    ++pages;
    SCOPED_TRACE(std::string(key));
    auto response = serve_asset(assets, policy_text, std::string(kAssetOrigin) + std::string(key));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(*response.header("Content-Type"), "text/html");
    ASSERT_NE(response.header("Content-Security-Policy"), nullptr);
    auto policy = ContentPolicy::parse(*response.header("Content-Security-Policy"));
    const auto& sources = *policy.sources("script-src");
    EXPECT_EQ(sources.front(), "'self'");

    auto nonces = std::count_if(sources.begin(), sources.end(), [](const auto& s) { return s.starts_with("'nonce-"); });
    EXPECT_EQ(nonces, 1);
    std::string nonce = sources.at(1).substr(7, sources.at(1).size() - 8);
    EXPECT_NE(response.body.find("id=\"ostrel-artifact-nonce\" nonce=\"" + nonce + "\""), std::string::npos);

    auto bodies = inline_script_bodies(response.body);
    EXPECT_EQ(assets.page_script_hashes(key).size(), bodies.size());
    for (const auto& body : bodies) {
      auto hash = script_hash_source(std::string_view(response.body).substr(body.offset, body.size));
      EXPECT_NE(std::find(sources.begin(), sources.end(), hash), sources.end()) << "not admitted: " << hash;
    }
  }
  EXPECT_GE(pages, 13u);  // one per route with the not-found pages
}

TEST(EmbeddedInterface, TheWindowsStartAddressesReachTheirPages) {
  const auto& assets = carried();
  const std::string policy = program_config().content_security_policy;
  auto body_of = [&](const std::string& key) { return *decompress(*assets.find(key)); };
  auto served = [&](const std::string& address) {
    auto body = serve_asset(assets, policy, std::string(kAssetOrigin) + "/" + address).body;
    // The nonce differs per load; compare the pages around it.
    std::string placeholder = kScriptNoncePlaceholder;
    std::size_t at = body.find("id=\"ostrel-artifact-nonce\" nonce=\"");
    if (at != std::string::npos) {
      at += std::string("id=\"ostrel-artifact-nonce\" nonce=\"").size();
      body.replace(at, body.find('"', at) - at, placeholder);
    }
    return body;
  };
  EXPECT_EQ(served("index.html"), body_of("/index.html"));
  EXPECT_EQ(served("settings"), body_of("/settings.html"));
  EXPECT_EQ(served("settings?section=account"), body_of("/settings.html"));
  EXPECT_EQ(served("quick-ask"), body_of("/quick-ask.html"));
  EXPECT_EQ(served("no-such-view"), body_of("/index.html"));
}

// The pictures, notes and provenance record of the public folder are carried
// and served under their own addresses with their own types, not the home
// page of the last fallback.
TEST(EmbeddedInterface, ServesThePicturesOfThePublicFolder) {
  const auto& assets = carried();
  const std::string policy = program_config().content_security_policy;
  struct Case {
    std::string address, key, type;
  };
  const Case kCases[] = {
      {"/ostrel-bot.svg", "/ostrel-bot.svg", "image/svg+xml"},
      {"/agent-face/neutral.svg", "/agent-face/neutral.svg", "image/svg+xml"},
      {"/agent%2Dface/sleepy.svg", "/agent-face/sleepy.svg", "image/svg+xml"},
      {"/agent-face/ostrel-bot-32.png", "/agent-face/ostrel-bot-32.png", "image/png"},
      {"/assets/integrations/gmail.png", "/assets/integrations/gmail.png", "image/png"},
      {"/icons/apps/whatsapp.png?v=1", "/icons/apps/whatsapp.png", "image/png"},
      {"/assets/integrations/sources.json", "/assets/integrations/sources.json", "application/json"},
      {"/assets/integrations/README.md", "/assets/integrations/README.md", "text/html"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    const WebAsset* asset = assets.find(c.key);
    ASSERT_NE(asset, nullptr);
    auto response = serve_asset(assets, policy, std::string(kAssetOrigin) + c.address);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(*response.header("Content-Type"), c.type);
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(response.body, *decompress(*asset));
  }
}

}  // namespace
}  // namespace ostrel::app
