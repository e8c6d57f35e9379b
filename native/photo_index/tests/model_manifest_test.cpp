// Model manifests: what decodes, what is valid, the file check, the
// fingerprint and the compiled copies in the cache folder.
#include "native/photo_index/model_manifest.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ostrel::photo_index;

const std::string kZeros(64, '0');
constexpr char kRuntime[] = "1.30.0";

json base_manifest() {
  return {{"id", "colour"},
          {"dimension", 16},
          {"imageSide", 32},
          {"imageModel", "image"},
          {"textModel", "text"},
          {"tokenizer", "tokenizer.json"},
          {"prompts", {"a photo of {q}"}},
          {"files", {{"image/model.onnx", kZeros}, {"text/model.onnx", kZeros}, {"tokenizer.json", kZeros}}}};
}

TEST(ModelManifest, DecodesOnlyTheRightShapes) {
  EXPECT_TRUE(PhotoModelManifest::decode(base_manifest().dump()));
  json extra = base_manifest();
  extra["revision"] = "r1";
  extra["imageFit"] = nullptr;
  EXPECT_TRUE(PhotoModelManifest::decode(extra.dump())) << "unknown keys and null optionals are fine";
  EXPECT_FALSE(PhotoModelManifest::decode("not json"));
  for (const char* key : {"id", "dimension", "prompts", "files"}) {
    json missing = base_manifest();
    missing.erase(key);
    EXPECT_FALSE(PhotoModelManifest::decode(missing.dump())) << key;
  }
  json wrong = base_manifest();
  wrong["dimension"] = "16";
  EXPECT_FALSE(PhotoModelManifest::decode(wrong.dump()));
}

TEST(ModelManifest, ValidityRules) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"as built", [](json&) {}, true},
      {"id of 64", [](json& m) { m["id"] = std::string(64, 'a'); }, true},
      {"id of 65", [](json& m) { m["id"] = std::string(65, 'a'); }, false},
      {"empty id", [](json& m) { m["id"] = ""; }, false},
      {"id with a space", [](json& m) { m["id"] = "a b"; }, false},
      {"dimension 15", [](json& m) { m["dimension"] = 15; }, false},
      {"dimension 4096", [](json& m) { m["dimension"] = 4096; }, true},
      {"dimension 4097", [](json& m) { m["dimension"] = 4097; }, false},
      {"side 31", [](json& m) { m["imageSide"] = 31; }, false},
      {"side 1024", [](json& m) { m["imageSide"] = 1024; }, true},
      {"side 1025", [](json& m) { m["imageSide"] = 1025; }, false},
      {"tokenizer not listed", [](json& m) { m["tokenizer"] = "other.json"; }, false},
      {"image model not listed", [](json& m) { m["imageModel"] = "img"; }, false},
      {"image folder without its graph listed",
       [](json& m) {
         m["files"].erase("image/model.onnx");
         m["files"]["image/weights.bin"] = kZeros;
       },
       false},
      {"text folder without its graph listed",
       [](json& m) {
         m["files"].erase("text/model.onnx");
         m["files"]["text/model.onnx.data"] = kZeros;
       },
       false},
      {"fit cover", [](json& m) { m["imageFit"] = "cover"; }, true},
      {"fit other", [](json& m) { m["imageFit"] = "stretch"; }, false},
      {"kind gemma", [](json& m) { m["tokenizerKind"] = "gemma"; }, true},
      {"kind other", [](json& m) { m["tokenizerKind"] = "bert"; }, false},
      {"context 1", [](json& m) { m["contextLength"] = 1; }, false},
      {"context 2", [](json& m) { m["contextLength"] = 2; }, true},
      {"no prompts", [](json& m) { m["prompts"] = json::array(); }, false},
      {"prompt without q", [](json& m) { m["prompts"] = {"a photo"}; }, false},
      {"dot dot first", [](json& m) { m["files"]["../x"] = kZeros; }, false},
      {"absolute", [](json& m) { m["files"]["/x"] = kZeros; }, false},
      {"dot dot after empty part", [](json& m) { m["files"]["a//../x"] = kZeros; }, false},
      {"double slash", [](json& m) { m["files"]["a//x"] = kZeros; }, true},
      {"digest of 63", [](json& m) { m["files"]["tokenizer.json"] = std::string(63, '0'); }, false},
  };
  for (const auto& c : cases) {
    json m = base_manifest();
    c.change(m);
    auto manifest = PhotoModelManifest::decode(m.dump());
    ASSERT_TRUE(manifest) << c.name;
    EXPECT_EQ(manifest->valid(), c.valid) << c.name;
  }
}

TEST(ModelManifest, FingerprintCoversFilesAndNames) {
  json m = {{"id", "m"}, {"dimension", 16}, {"imageSide", 32}, {"imageModel", "i"}, {"textModel", "t"},
            {"tokenizer", "a"}, {"prompts", {"{q}"}}, {"files", {{"b", "x"}, {"a", "y"}}}};
  auto manifest = PhotoModelManifest::decode(m.dump());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->fingerprint(), ostrel::crypto::sha256_hex("a=y\nb=x\nm\n16\ni\nt\na").substr(0, 24));
  m["imageSide"] = 64;
  m["prompts"] = {"photo of {q}"};
  EXPECT_EQ(PhotoModelManifest::decode(m.dump())->fingerprint(), manifest->fingerprint())
      << "side and prompts are not part of the version";
}

class ModelFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    write("image/model.onnx", "image bytes");
    write("text/model.onnx", "text bytes");
    write("tokenizer.json", "");
    manifest = *PhotoModelManifest::decode(manifest_json().dump());
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((source() / name).parent_path());
    std::ofstream(source() / name) << text;
  }
  json manifest_json() {
    json m = base_manifest();
    for (auto& [key, value] : m["files"].items()) {
      std::ifstream in(source() / key);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      value = ostrel::crypto::sha256_hex(text);
    }
    return m;
  }
  fs::path source() const { return folder.path() / "model"; }
  fs::path cache() const { return folder.path() / "cache"; }

  CompileStep copying() {
    return [this](const fs::path& model, const fs::path& out) -> std::expected<void, std::string> {
      ++compiles;
      std::error_code ec;
      fs::copy_file(model, out, ec);
      if (ec) return std::unexpected("copy");
      return {};
    };
  }

  ostrel::testing::TempFolder folder{"manifest"};
  PhotoModelManifest manifest;
  int compiles = 0;
};

TEST_F(ModelFolder, VerifyStopsAtTheFirstBadFileInKeyOrder) {
  EXPECT_TRUE(verify(manifest, source()));
  auto m = manifest;
  m.files["image/model.onnx"] = std::string(64, 'A');
  m.files["text/model.onnx"] = std::string(64, 'B');
  auto failed = verify(m, source());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ManifestFailure::checksum);
  EXPECT_EQ(failed.error().detail, "image/model.onnx");
  auto upper = manifest;
  for (auto& [key, value] : upper.files) std::transform(value.begin(), value.end(), value.begin(), ::toupper);
  EXPECT_TRUE(verify(upper, source())) << "upper-case digests are the same digests";
  fs::remove(source() / "tokenizer.json");
  auto missing = verify(manifest, source());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ManifestFailure::missing);
}

// After an upgrade of the runtime, the copies the earlier runtime built are
// not reused: they are built again for the new one and the old ones removed.
TEST_F(ModelFolder, CompiledCopiesAreKeyedByTheRuntimesVersion) {
  auto old_runtime = compiled(manifest, source(), cache(), copying(), "1.29.1");
  ASSERT_TRUE(old_runtime);
  EXPECT_FALSE(old_runtime->reused);
  auto again = compiled(manifest, source(), cache(), copying(), "1.29.1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(compiles, 2);
  auto upgraded = compiled(manifest, source(), cache(), copying(), kRuntime);
  ASSERT_TRUE(upgraded);
  EXPECT_FALSE(upgraded->reused);
  EXPECT_EQ(compiles, 4) << "the new runtime compiles its own copies";
  EXPECT_NE(upgraded->image.parent_path(), old_runtime->image.parent_path());
  EXPECT_FALSE(fs::exists(old_runtime->image.parent_path())) << "the earlier runtime's copy is gone";
  EXPECT_EQ(upgraded->image.parent_path().filename().string(), copy_name(manifest, kRuntime));
  std::ifstream marker(upgraded->image.parent_path() / "complete");
  std::string text((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_EQ(text, manifest.fingerprint() + "\n" + kRuntime);
}

TEST_F(ModelFolder, CompiledCopiesAreReusedRebuiltAndReplaced) {
  auto first = compiled(manifest, source(), cache(), copying(), kRuntime);
  ASSERT_TRUE(first);
  EXPECT_EQ(compiles, 2);
  ASSERT_TRUE(compiled(manifest, source(), cache(), copying(), kRuntime));
  EXPECT_EQ(compiles, 2) << "a complete copy is reused";
  fs::remove(first->image.parent_path() / "complete");
  ASSERT_TRUE(compiled(manifest, source(), cache(), copying(), kRuntime));
  EXPECT_EQ(compiles, 4) << "without its marker the copy is rebuilt";

  fs::create_directories(cache() / "colour-large-0123456789abcdef01234567");
  fs::create_directories(cache() / "colourful");
  write("text/model.onnx", "text bytes, version B");
  auto version_b = *PhotoModelManifest::decode(manifest_json().dump());
  auto second = compiled(version_b, source(), cache(), copying(), kRuntime);
  ASSERT_TRUE(second);
  EXPECT_FALSE(fs::exists(first->image.parent_path())) << "version A is gone";
  EXPECT_TRUE(fs::exists(cache() / "colour-large-0123456789abcdef01234567")) << "another model's copy stays";
  EXPECT_TRUE(fs::exists(cache() / "colourful"));

  auto failing = [](const fs::path&, const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected("graph");
  };
  fs::remove_all(cache());
  fs::create_directories(cache());
  auto broken = compiled(version_b, source(), cache(), failing, kRuntime);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ManifestFailure::compile);
  EXPECT_TRUE(fs::is_empty(cache())) << "a failed build leaves no folder";

  ASSERT_TRUE(compiled(version_b, source(), cache(), copying(), kRuntime));
  fs::create_directories(cache() / "colour-large-0123456789abcdef01234567");
  EXPECT_TRUE(remove_compiled("colour", cache()));
  EXPECT_FALSE(remove_compiled("colour", cache()));
  EXPECT_TRUE(fs::exists(cache() / "colour-large-0123456789abcdef01234567"));
}

}  // namespace
