// The text-embedding model's fetch against a file server on 127.0.0.1
// serving a generated model: the files checked and renamed into the cache,
// a wrong digest, a cut body resumed, the repository listing's digests, no
// network, and a stop.
#include "desktop/assistant/folder_index/model_fetch.h"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "desktop/assistant/folder_index/text_model.h"
#include "testing/fake_file_server.h"
#include "testing/temp_folder.h"
#include "testing/text_models.h"

namespace ostrel::folder_index {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::FakeFileServer;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Git's id of a blob: SHA-1 over "blob <size>\0" and the content.
std::string git_blob_id(const std::string& content) {
  std::string whole = "blob " + std::to_string(content.size()) + std::string(1, '\0') + content;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(whole.data(), whole.size(), md, &n, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

struct Served {
  ostrel::testing::TempFolder folder{"model-fetch"};
  std::map<std::string, std::string> digests = ostrel::testing::write_text_embedding_model(folder.path() / "served");
  std::map<std::string, std::string> bodies;
  FakeFileServer server;
  ModelSource source;

  Served() {
    for (const auto& name : model_files()) bodies[name] = file_text(folder.path() / "served" / name);
    for (const auto& [name, body] : bodies) serve(name, {200, body});
    source.cache = folder.path() / "cache";
    source.host = server.address();
    source.digests = digests;
  }
  static std::string path_of(const std::string& name) {
    return std::string("/") + kModelRepository + "/resolve/" + kModelRevision + "/" + name;
  }
  void serve(const std::string& name, FakeFileServer::Answer answer) { server.serve(path_of(name), std::move(answer)); }
  void serve_listing(const std::string& listing) {
    server.serve(std::string("/api/models/") + kModelRepository + "/tree/" + kModelRevision, {200, listing});
  }
  fs::path cached() const { return folder.path() / "cache" / kModelCacheFolder / kModelRevision; }
  // The file names in the cache folder.
  std::set<std::string> left() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cached(), ec)) out.insert(e.path().filename().string());
    return out;
  }
};

const std::set<std::string> kAllFiles = {"model.onnx", "tokenizer.json", "config.json"};

TEST(ModelFetch, FetchesChecksAndKeepsTheModelInAPrivateCacheFolder) {
  Served s;
  auto folder = model_folder(s.source);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, s.cached());
  EXPECT_EQ(s.left(), kAllFiles);
  for (const auto& [name, body] : s.bodies) EXPECT_EQ(file_text(*folder / name), body) << name;
  for (const fs::path& f : {s.cached(), s.cached().parent_path()}) {
    struct stat st{};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  auto model = open_text_model(*folder);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ((*model)->embed({"apple"})->front().size(), kDimension);

  std::size_t asked = s.server.requested().size();
  EXPECT_TRUE(model_indexers(s.source)()) << "the cached model loads";
  EXPECT_EQ(s.server.requested().size(), asked) << "a cached model is not fetched again";

  Served again;
  std::vector<Result<fs::path>> both(2, std::unexpected(std::string()));
  {
    std::jthread a([&] { both[0] = model_folder(again.source); });
    std::jthread b([&] { both[1] = model_folder(again.source); });
  }
  for (const auto& r : both) EXPECT_TRUE(r) << "two fetches at once: " << (r ? "" : r.error());
  for (const auto& [name, body] : again.bodies) EXPECT_EQ(file_text(again.cached() / name), body) << name;

  ModelSource named;
  named.folder = s.folder.path() / "served";
  EXPECT_EQ(model_folder(named).value(), *named.folder) << "a named folder is used without a fetch";
}

TEST(ModelFetch, AFileThatFailsItsCheckIsDeleted) {
  struct Case { const char* name; std::function<void(Served&)> spoil; const char* file; };
  const Case cases[] = {
      {"another digest", [](Served& s) { s.source.digests["tokenizer.json"] = std::string(64, 'a'); }, "tokenizer.json"},
      {"a changed byte",
       [](Served& s) {
         auto body = s.bodies["config.json"];
         body[0] ^= 1;
         s.serve("config.json", {200, body});
       },
       "config.json"},
      {"a digest that is no digest", [](Served& s) { s.source.digests["model.onnx"] = "ABC"; }, nullptr},
  };
  for (const auto& c : cases) {
    Served s;
    c.spoil(s);
    auto folder = model_folder(s.source);
    ASSERT_FALSE(folder) << c.name;
    EXPECT_EQ(folder.error(), kModelUnverifiedText) << c.name;
    if (c.file) {
      EXPECT_FALSE(s.left().contains(c.file)) << c.name;
      EXPECT_FALSE(s.left().contains(std::string(c.file) + ".part")) << c.name;
    }
    EXPECT_EQ(model_indexers(s.source)().error(), kModelUnverifiedText) << c.name;
  }
}

TEST(ModelFetch, ACutBodyIsResumedWhereItBrokeOff) {
  struct Case { const char* name; bool ranges; std::string second_range; };
  const Case cases[] = {
      {"the server sends the rest", true, "bytes=1000-"},
      {"the server sends the whole file again", false, "bytes=1000-"},
  };
  for (const auto& c : cases) {
    Served s;
    FakeFileServer::Answer cut{200, s.bodies["model.onnx"]};
    cut.cut_after = 1000;
    cut.ranges = c.ranges;
    s.serve("model.onnx", cut);
    auto folder = model_folder(s.source);
    ASSERT_TRUE(folder) << c.name << ": " << folder.error();
    EXPECT_EQ(file_text(*folder / "model.onnx"), s.bodies["model.onnx"]) << c.name;
    auto paths = s.server.requested();
    auto ranges = s.server.ranges_requested();
    std::vector<std::string> model_ranges;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == Served::path_of("model.onnx")) model_ranges.push_back(ranges[i]);
    }
    EXPECT_EQ(model_ranges, (std::vector<std::string>{"", c.second_range})) << c.name;
  }

  // A cut on every attempt keeps the part for the next fetch.
  Served s;
  FakeFileServer::Answer stuck{200, s.bodies["model.onnx"]};
  stuck.declared = s.bodies["model.onnx"].size() + 10;
  s.serve("model.onnx", stuck);
  EXPECT_EQ(model_folder(s.source).error(), kModelNotInstalledText);
  EXPECT_EQ(s.left(), (std::set<std::string>{"model.onnx.part"}));
  FakeFileServer::Answer rest{200, s.bodies["model.onnx"]};
  rest.ranges = true;
  s.serve("model.onnx", rest);
  ASSERT_TRUE(model_folder(s.source));
  EXPECT_EQ(s.left(), kAllFiles);
}

TEST(ModelFetch, TakesTheDigestsTheRepositoryListingGives) {
  auto listing = [](Served& s, const std::string& config_blob) {
    nlohmann::json entries = nlohmann::json::array();
    entries.push_back({{"type", "file"}, {"path", "model.onnx"}, {"oid", std::string(40, '0')},
                       {"size", 134}, {"lfs", {{"oid", s.digests["model.onnx"]}, {"size", s.bodies["model.onnx"].size()}}}});
    entries.push_back({{"type", "file"}, {"path", "tokenizer.json"}, {"oid", git_blob_id(s.bodies["tokenizer.json"])},
                       {"size", s.bodies["tokenizer.json"].size()}});
    entries.push_back({{"type", "file"}, {"path", "config.json"}, {"oid", config_blob},
                       {"size", s.bodies["config.json"].size()}});
    entries.push_back({{"type", "directory"}, {"path", "onnx"}, {"oid", std::string(40, '1')}, {"size", 0}});
    s.serve_listing(entries.dump());
  };
  {
    Served s;
    s.source.digests = {{"model.onnx", s.digests["model.onnx"]}};
    listing(s, git_blob_id(s.bodies["config.json"]));
    auto folder = model_folder(s.source);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(s.left(), kAllFiles);
  }
  struct Case { const char* name; std::function<void(Served&)> set; };
  const Case refused[] = {
      {"a wrong blob id", [&](Served& s) { listing(s, git_blob_id("other")); }},
      {"a file the listing does not hold", [](Served& s) { s.serve_listing("[]"); }},
      {"a listing that is no listing", [](Served& s) { s.serve_listing("{}"); }},
      {"the pinned model digest against another listed one",
       [&](Served& s) {
         s.source.digests.erase("model.onnx");
         listing(s, git_blob_id(s.bodies["config.json"]));
       }},
  };
  for (const auto& c : refused) {
    Served s;
    s.source.digests = {{"model.onnx", s.digests["model.onnx"]}};
    c.set(s);
    EXPECT_EQ(model_folder(s.source).error(), kModelUnverifiedText) << c.name;
    EXPECT_FALSE(s.left().contains("config.json")) << c.name;
  }
}

TEST(ModelFetch, WithoutTheHostTheModelIsNotInstalled) {
  struct Case { const char* name; std::function<void(Served&)> set; std::set<std::string> kept; };
  const Case cases[] = {
      {"nothing listens", [](Served& s) { s.source.host = "http://127.0.0.1:1"; }, {}},
      {"plain http elsewhere", [](Served& s) { s.source.host = "http://example.com"; }, {}},
      {"no such file", [](Served& s) { s.serve("config.json", {404, "not found"}); }, {"model.onnx", "tokenizer.json"}},
      {"no cache folder", [](Served& s) { s.source.cache.reset(); }, {}},
      {"no digest and no listing", [](Served& s) { s.source.digests.erase("config.json"); }, {}},
      {"stopped", [](Served&) {}, {}},
      {"a link in the part's place",
       [](Served& s) {
         fs::create_directories(s.cached());
         std::ofstream(s.folder.path() / "elsewhere") << "kept";
         fs::create_symlink(s.folder.path() / "elsewhere", s.cached() / "model.onnx.part");
       },
       {"model.onnx.part"}},
  };
  for (const auto& c : cases) {
    Served s;
    c.set(s);
    const bool stop = std::string(c.name) == "stopped";
    auto folder = model_folder(s.source, {}, [stop] { return stop; });
    ASSERT_FALSE(folder) << c.name;
    EXPECT_EQ(folder.error(), kModelNotInstalledText) << c.name;
    for (const auto& name : kAllFiles) EXPECT_EQ(s.left().contains(name), c.kept.contains(name)) << c.name << " " << name;
    for (const auto& name : c.kept) EXPECT_TRUE(s.left().contains(name)) << c.name << " " << name;
  }
  ModelSource none;
  EXPECT_EQ(model_indexers(none)().error(), kModelNotInstalledText);
  Served linked;
  cases[6].set(linked);
  (void)model_folder(linked.source);
  EXPECT_EQ(file_text(linked.folder.path() / "elsewhere"), "kept") << "nothing is written through the link";
}

}  // namespace
}  // namespace ostrel::folder_index
