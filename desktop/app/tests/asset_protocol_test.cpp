// Serving the embedded interface: how a request address finds its asset,
// which content type and policy each response carries, the per-load nonce,
// and the failures that remain. Made-up sets show the rules; the set that
// the program really carries is checked page by page in
// embedded_interface_test.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app/asset_protocol.h"
#include "desktop/app/content_policy.h"
#include "desktop/app/page_scripts.h"
#include "desktop/app/shell.h"
#include "desktop/app/tests/web_assets_fixture.h"

namespace ostrel::app {
namespace {

using testing::AssetFixture;

constexpr char kPolicy[] =
    "default-src 'self' 'unsafe-inline' 'unsafe-eval'; img-src 'self' asset: https: blob: data:; "
    "connect-src 'self' ipc: http://ipc.localhost; media-src 'self' blob:;";

std::string page(const std::string& marker, const std::string& extra_head = "") {
  return std::string("<!DOCTYPE html><html><head><script type=\"application/json\" id=\"ostrel-artifact-nonce\" nonce=\"") +
         kScriptNoncePlaceholder + "\">{}</script>" + extra_head + "<script src=\"/_next/a.js\" async=\"\"></script>" +
         "<script>(self.__next_f=self.__next_f||[]).push([0])</script></head><body>" + marker +
         "<script>self.__next_f.push([1,\"nonce:" + kScriptNoncePlaceholder + "\"])</script></body></html>";
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-bytes";
const std::string kIco = std::string("\x00\x00\x01\x00", 4) + "ico-bytes";

struct Served : AssetFixture {
  WebAssets assets = make({
      {"/index.html", page("home-page")},
      {"/settings.html", page("settings-page")},
      {"/quick-ask.html", page("quick-ask-page")},
      {"/404.html", page("not-found-page")},
      {"/docs/index.html", page("docs-page")},
      {"/agent-face/neutral.svg", "<svg>neutral</svg>"},
      {"/favicon.ico", kIco},
      {"/icons/apps/contacts.png", kPng},
      {"/image.txt", kPng},
      {"/_next/a.js", "console.log('a')"},
      {"/_next/b.js", "console.log('b')"},
      {"/_next/site.css", "body{}"},
      {"/index.txt", "route payload"},
      {"/assets/integrations/sources.json", "{\"sources\":[]}"},
      {"/assets/integrations/README.md", "# Artwork"},
  });
};

TEST(AssetRequests, FindTheirAssetWithTheFallbacksOfAStaticExport) {
  struct Case {
    std::string name, address, marker, type;
  };
  const std::string origin = kAssetOrigin;
  const Case kCases[] = {
      {"root with a slash", origin + "/", "home-page", "text/html"},
      {"root without a slash", origin, "home-page", "text/html"},
      {"query and fragment are ignored", origin + "/settings?section=account#top", "settings-page", "text/html"},
      {"trailing slash", origin + "/settings/", "settings-page", "text/html"},
      {"page by its file name", origin + "/settings.html", "settings-page", "text/html"},
      {"the quick ask page", origin + "/quick-ask", "quick-ask-page", "text/html"},
      {"folder index", origin + "/docs", "docs-page", "text/html"},
      {"not-found page by its own name", origin + "/404.html", "not-found-page", "text/html"},
      {"percent-escaped hyphen", origin + "/agent%2Dface/neutral.svg", "<svg>neutral</svg>", "image/svg+xml"},
      {"icon with a query", origin + "/favicon.ico?603d046c9a6fdfbb", kIco, "image/vnd.microsoft.icon"},
      {"picture", origin + "/icons/apps/contacts.png", kPng, "image/png"},
      {"content beats the extension", origin + "/image.txt", kPng, "image/png"},
      {"script", origin + "/_next/a.js", "console.log('a')", "text/javascript"},
      {"style sheet", origin + "/_next/site.css", "body{}", "text/css"},
      {"route payload with a query", origin + "/index.txt?_rsc=1x2y", "route payload", "text/plain"},
      {"data", origin + "/assets/integrations/sources.json", "{\"sources\":[]}", "application/json"},
      {"notes are served as pages", origin + "/assets/integrations/README.md", "# Artwork", "text/html"},
      {"unknown path shows home", origin + "/no/such/view", "home-page", "text/html"},
      {"unknown file shows home as a page", origin + "/missing.css", "home-page", "text/html"},
      {"dotted traversal", origin + "/../../etc/passwd", "home-page", "text/html"},
      {"escaped traversal", origin + "/%2e%2e/%2e%2e/etc/passwd", "home-page", "text/html"},
      {"escaped slashes", origin + "/..%2f..%2fsettings.html", "home-page", "text/html"},
      {"doubled slash", origin + "//settings", "home-page", "text/html"},
      {"invalid UTF-8", origin + "/%ff%fe", "home-page", "text/html"},
      {"another host", "ostrel-ui://evil.example/settings", "home-page", "text/html"},
      {"a longer host", "ostrel-ui://localhost.evil/settings", "home-page", "text/html"},
  };
  Served s;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto response = serve_asset(s.assets, kPolicy, c.address);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find(c.marker), std::string::npos) << response.body.substr(0, 120);
    ASSERT_NE(response.header("Content-Type"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), c.type);
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), kAssetOrigin);
    bool is_page = c.type == "text/html" && c.marker.ends_with("-page");
    EXPECT_EQ(response.header("Content-Security-Policy") != nullptr, is_page);
  }
}

TEST(AssetRequests, PathsAreDecodedAndCutBeforeTheLookup) {
  const std::string origin = kAssetOrigin;
  EXPECT_EQ(request_path(origin), "index.html");
  EXPECT_EQ(request_path(origin + "/"), "index.html");
  EXPECT_EQ(request_path(origin + "/?x=1"), "index.html");
  EXPECT_EQ(request_path(origin + "/settings/#a"), "settings");
  EXPECT_EQ(request_path(origin + "/a%20b"), "a b");
  EXPECT_EQ(request_path(origin + "/%e2%82%ac"), "\xE2\x82\xAC");
  EXPECT_EQ(request_path(origin + "/%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(request_path(origin + "/%zz"), "%zz");
  EXPECT_EQ(request_path("https://localhost/settings"), "index.html");
}

TEST(AssetTypes, ComeFromTheBytesThenFromTheRequestedExtension) {
  struct Case {
    std::string path, body, type;
  };
  const Case kCases[] = {
      {"a.svg", std::string("\x89PNG\r\n\x1a\n", 8), "image/svg+xml"},
      {"a.bin", "plain", "application/octet-stream"},
      {"a.csv", "x,y", "text/csv"},
      {"a.mjs", "export {}", "text/javascript"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.rtf", "{\\rtf1}", "application/rtf"},
      {"a.less", "a{}", "text/css"},
      {"a.weird", "text", "text/html"},
      {"noextension", "text", "text/html"},
      {"a.js", "  <!doctype HTML><html>", "text/html"},
      {"a.css", "GIF89a....", "image/gif"},
      {"a.css", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"a.txt", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type(c.path, c.body), c.type);
  }
}

TEST(PagePolicy, NamesTheFreshNonceOfThePageElementThenTheScriptHashes) {
  Served s;
  std::uint64_t next = 41;
  auto counting = [&]() -> std::expected<std::uint64_t, std::string> { return ++next; };
  auto response = serve_asset(s.assets, kPolicy, std::string(kAssetOrigin) + "/settings?x#y", counting);
  ASSERT_EQ(response.status, 200);

  // The element carries the nonce; the copy inside the route data keeps the
  // placeholder, so that script's body still matches its hash.
  EXPECT_NE(response.body.find("id=\"ostrel-artifact-nonce\" nonce=\"42\""), std::string::npos);
  EXPECT_NE(response.body.find(std::string("nonce:") + kScriptNoncePlaceholder), std::string::npos);

  auto policy = ContentPolicy::parse(*response.header("Content-Security-Policy"));
  std::vector<std::string> expected = {"'self'", "'nonce-42'"};
  for (auto hash : s.assets.global_script_hashes()) expected.emplace_back(hash);
  for (auto hash : s.assets.page_script_hashes("/settings.html")) expected.emplace_back(hash);
  ASSERT_NE(policy.sources("script-src"), nullptr);
  EXPECT_EQ(*policy.sources("script-src"), expected);
  EXPECT_EQ(s.assets.global_script_hashes().size(), 2u);
  // Each inline script of the served page is admitted by a hash.
  for (const auto& body : inline_script_bodies(response.body)) {
    std::string hash = script_hash_source(std::string_view(response.body).substr(body.offset, body.size));
    EXPECT_NE(std::find(expected.begin(), expected.end(), hash), expected.end()) << hash;
  }
  // The configured directives stay as they were; no style source is added.
  EXPECT_EQ(*policy.sources("connect-src"), (std::vector<std::string>{"'self'", "ipc:", "http://ipc.localhost"}));
  EXPECT_EQ(policy.sources("style-src"), nullptr);
}

TEST(PagePolicy, EveryLoadHasItsOwnNonceInHeaderAndElement) {
  Served s;
  auto nonce_of = [](const AssetResponse& r) {
    auto sources = *ContentPolicy::parse(*r.header("Content-Security-Policy")).sources("script-src");
    std::string source = sources.at(1);
    EXPECT_TRUE(source.starts_with("'nonce-")) << source;
    std::string value = source.substr(7, source.size() - 8);
    EXPECT_NE(r.body.find("nonce=\"" + value + "\""), std::string::npos);
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos);
    return value;
  };
  auto first = serve_asset(s.assets, kPolicy, kAssetOrigin);
  auto second = serve_asset(s.assets, kPolicy, kAssetOrigin);
  EXPECT_NE(nonce_of(first), nonce_of(second));
}

TEST(PagePolicy, EachPlaceholderGetsItsOwnNonceAndStylesTheirOwnDirective) {
  AssetFixture f;
  std::string head = std::string("<style nonce=\"") + kStyleNoncePlaceholder + "\"></style><script nonce=\"" +
                     kScriptNoncePlaceholder + "\" src=\"/x.js\"></script>";
  auto assets = f.make({{"/index.html", page("home-page", head)}});
  std::uint64_t next = 0;
  auto counting = [&]() -> std::expected<std::uint64_t, std::string> { return ++next; };
  auto response = serve_asset(assets, "default-src 'none'; script-src https://cdn.example", kAssetOrigin, counting);
  auto policy = ContentPolicy::parse(*response.header("Content-Security-Policy"));
  auto scripts = *policy.sources("script-src");
  ASSERT_GE(scripts.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(scripts.begin(), scripts.begin() + 4)),
            (std::vector<std::string>{"https://cdn.example", "'self'", "'nonce-1'", "'nonce-2'"}));
  EXPECT_EQ(*policy.sources("style-src"), (std::vector<std::string>{"'self'", "'nonce-3'"}));
}

TEST(PagePolicy, IsReadAndWrittenDirectiveByDirective) {
  auto policy = ContentPolicy::parse("  default-src  'self'   data: ;; ;img-src * ;upgrade-insecure-requests");
  EXPECT_EQ(policy.text(), "default-src 'self' data:; img-src *; upgrade-insecure-requests");
  policy.admit("script-src", {}, {});
  EXPECT_EQ(policy.sources("script-src"), nullptr);
  policy.admit("default-src", {"7"}, {"'sha256-x'"});
  EXPECT_EQ(*policy.sources("default-src"), (std::vector<std::string>{"'self'", "data:", "'nonce-7'", "'sha256-x'"}));
}

TEST(AssetFailures, AnswerStatus500WithTheirText) {
  AssetFixture f;
  auto no_index = f.make({{"/settings.html", page("settings-page")}});
  auto missing = serve_asset(no_index, kPolicy, std::string(kAssetOrigin) + "/elsewhere");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(*missing.header("Content-Type"), "text/plain");
  EXPECT_EQ(*missing.header("Access-Control-Allow-Origin"), kAssetOrigin);
  EXPECT_FALSE(missing.body.empty());
  // A page that exists is still served.
  EXPECT_EQ(serve_asset(no_index, kPolicy, std::string(kAssetOrigin) + "/settings").status, 200);

  std::string corrupt = "not brotli at all";
  WebAssets broken({{"/index.html", corrupt, 100}}, {}, {});
  EXPECT_EQ(serve_asset(broken, kPolicy, kAssetOrigin).status, 500);

  std::string longer = AssetFixture::brotli("twelve bytes");
  WebAssets short_record({{"/index.html", longer, 5}}, {}, {});
  EXPECT_EQ(serve_asset(short_record, kPolicy, kAssetOrigin).status, 500);

  Served s;
  auto no_random = []() -> std::expected<std::uint64_t, std::string> { return std::unexpected(std::string("none")); };
  EXPECT_EQ(serve_asset(s.assets, kPolicy, kAssetOrigin, no_random).status, 500);
  // Files that are no pages need no nonce.
  EXPECT_EQ(serve_asset(s.assets, kPolicy, std::string(kAssetOrigin) + "/_next/a.js", no_random).status, 200);
}

TEST(PageScripts, FindsTheBodiesOfInlineScriptsOnly) {
  struct Case {
    std::string name, html;
    std::vector<std::string> bodies;
  };
  const Case kCases[] = {
      {"inline and external", "<script>a()</script><script src=\"x.js\"></script><script async>b()</script>", {"a()", "b()"}},
      {"data block", "<script type=\"application/json\" id=\"n\">{}</script>", {"{}"}},
      {"upper case", "<SCRIPT>c()</SCRIPT>", {"c()"}},
      {"quoted angle bracket", "<script data-x=\"a>b\">d()</script>", {"d()"}},
      {"attribute named like src", "<script data-src=\"x\">e()</script>", {"e()"}},
      {"comment", "<!-- <script>no()</script> --><script>f()</script>", {"f()"}},
      {"not a script tag", "<scripts>no</scripts><script\n>g()</script>", {"g()"}},
      {"no end tag", "<script>h()", {"h()"}},
      {"empty", "<script></script>", {""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> found;
    for (const auto& body : inline_script_bodies(c.html)) found.push_back(c.html.substr(body.offset, body.size));
    EXPECT_EQ(found, c.bodies);
  }
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace ostrel::app
