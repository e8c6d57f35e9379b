// The engine's exported functions on the generated "colour words" model:
// loads, failures, analyses, text embeddings and unloads.
#include "native/photo_index/photo_index.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "testing/photo_models.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::testing::ColourModelOptions;
using ostrel::testing::write_colour_model;

json take(char* text) {
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return json();
  json value = json::parse(text);
  std::free(text);
  return value;
}

std::vector<unsigned char> colour(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> out;
  for (int i = 0; i < w * h; ++i) out.insert(out.end(), {r, g, b});
  return out;
}

// The values of float16 hex text (normal numbers and zero only).
std::vector<double> halves(const std::string& hex) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    unsigned bits = std::stoul(hex.substr(i + 2, 2) + hex.substr(i, 2), nullptr, 16);
    int exponent = (bits >> 10) & 0x1F;
    double value = exponent == 0 ? 0.0 : std::ldexp(1.0 + (bits & 0x3FF) / 1024.0, exponent - 15);
    out.push_back(bits & 0x8000 ? -value : value);
  }
  return out;
}

double cosine(const json& a, const std::vector<double>& b) {
  double dot = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) dot += a[i].get<double>() * b[i];
  return dot;
}

class PhotoEngine : public ::testing::Test {
 protected:
  fs::path model(const std::string& name, const ColourModelOptions& options = {}) {
    fs::path dir = folder.path() / name;
    fs::create_directories(dir);
    write_colour_model(dir, options);
    return dir;
  }
  json load(const fs::path& dir) { return take(ostrel_photo_index_load(dir.c_str(), cache().c_str())); }
  fs::path cache() const { return folder.path() / "cache"; }
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(cache(), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ostrel::testing::TempFolder folder{"engine"};
};

TEST_F(PhotoEngine, LoadsOnceAndNamesEveryFailure) {
  auto dir = model("colours", {.id = "colours-load"});
  auto first = load(dir);
  EXPECT_EQ(first["model"], "colours-load") << first.dump();
  EXPECT_EQ(first["dimension"], 16);
  auto second = load(dir);
  EXPECT_EQ(second["loadMs"], 0) << "already loaded";

  EXPECT_EQ(take(ostrel_photo_index_load(dir.c_str(), nullptr)), json::parse(R"({"error":"arguments"})"));

  auto tampered = model("tampered", {.id = "tampered"});
  std::ofstream(tampered / "text" / "model.onnx", std::ios::app) << "x";
  EXPECT_EQ(load(tampered)["error"], "model_checksum");
  auto missing = model("missing", {.id = "missing"});
  fs::remove(missing / "tokenizer.json");
  EXPECT_EQ(load(missing)["error"], "model_missing");
  auto manifest = model("manifest", {.id = "manifest"});
  auto m = json::parse(std::ifstream(manifest / "model.json"));
  m["dimension"] = 8;
  std::ofstream(manifest / "model.json") << m.dump();
  EXPECT_EQ(load(manifest)["error"], "model_manifest");
  std::ofstream(manifest / "model.json") << "not json";
  EXPECT_EQ(load(manifest)["error"], "model_load");
  auto broken = model("broken", {.id = "broken"});
  std::ofstream(broken / "image" / "model.onnx") << "no graph";
  auto b = json::parse(std::ifstream(broken / "model.json"));
  b["files"]["image/model.onnx"] = ostrel::crypto::sha256_hex("no graph");
  std::ofstream(broken / "model.json") << b.dump();
  EXPECT_EQ(load(broken)["error"], "model_compile");
  auto left = copies();
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& c) { return c.starts_with("broken"); }))
      << "a failed build leaves no copy";
}

TEST_F(PhotoEngine, CompiledCopiesFollowTheModelVersion) {
  auto dir_a = model("a", {.id = "clip", .revision = "A"});
  ASSERT_FALSE(load(dir_a).contains("error"));
  ASSERT_FALSE(load(model("large", {.id = "clip-large", .revision = "A"})).contains("error"));
  ASSERT_EQ(copies().size(), 2u);
  std::string version_a = copies()[0];
  ASSERT_TRUE(version_a.starts_with("clip-") && !version_a.starts_with("clip-large"));

  // Version A's copy as an earlier run of the program left it.
  fs::copy(cache() / version_a, folder.path() / "kept", fs::copy_options::recursive);
  ostrel_photo_index_unload("clip", cache().c_str());
  EXPECT_EQ(copies().size(), 1u) << "unloading clip leaves clip-large alone";
  fs::copy(folder.path() / "kept", cache() / version_a, fs::copy_options::recursive);

  ASSERT_FALSE(load(model("b", {.id = "clip", .revision = "B"})).contains("error"));
  auto names = copies();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], version_a) << "version B replaced version A";
  EXPECT_TRUE(names[1].starts_with("clip-large-"));

  // Without its completion mark a copy is built again.
  std::string version_b = names[0];
  ostrel_photo_index_unload("clip", cache().c_str());
  ASSERT_FALSE(load(folder.path() / "b").contains("error"));
  fs::remove(cache() / version_b / "complete");
  ostrel_photo_index_unload("clip", cache().c_str());
  ASSERT_FALSE(load(folder.path() / "b").contains("error"));
  EXPECT_TRUE(fs::exists(cache() / version_b / "complete"));
}

// A kept copy that the runtime can no longer open is built again once,
// instead of failing every load until the cache is removed by hand.
TEST_F(PhotoEngine, AKeptCopyThatNoLongerOpensIsBuiltAgain) {
  auto dir = model("kept", {.id = "kept"});
  ASSERT_FALSE(load(dir).contains("error"));
  ASSERT_EQ(copies().size(), 1u);
  const std::string copy = copies()[0];
  fs::copy(cache() / copy, folder.path() / "saved", fs::copy_options::recursive);
  ostrel_photo_index_unload("kept", cache().c_str());
  fs::copy(folder.path() / "saved", cache() / copy, fs::copy_options::recursive);
  std::ofstream(cache() / copy / "image.onnx", std::ios::trunc) << "a graph of another runtime";

  auto reloaded = load(dir);
  EXPECT_FALSE(reloaded.contains("error")) << reloaded.dump();
  EXPECT_EQ(copies(), (std::vector<std::string>{copy}));
  EXPECT_GT(fs::file_size(cache() / copy / "image.onnx"), 100u) << "the copy was built again";
}

TEST_F(PhotoEngine, ARedPictureIsRedAndNearestTheWordRed) {
  ASSERT_FALSE(load(model("colours", {.id = "colours"})).contains("error"));
  auto red = colour(48, 32, 250, 10, 10);
  ostrel_photo_image image{48, 32, red.data()};
  auto analysis = take(ostrel_photo_index_analyze(&image, 0, "colours"));
  ASSERT_FALSE(analysis.contains("error")) << analysis.dump();
  EXPECT_EQ(analysis["model"], "colours");
  EXPECT_EQ(analysis["dimension"], 16);
  ASSERT_FALSE(analysis["labels"].empty());
  EXPECT_EQ(analysis["labels"][0][0], "red") << analysis["labels"].dump();
  EXPECT_EQ(analysis["embedding"].get<std::string>().size(), 64u);
  EXPECT_EQ(analysis["text"], "");

  json nearest;
  double best = -2;
  for (const char* word : {"red", "green", "blue", "yellow", "white"}) {
    auto v = take(ostrel_photo_index_embed_text(word, "colours"));
    ASSERT_EQ(v["vector"].size(), 16u) << word;
    double c = cosine(v["vector"], halves(analysis["embedding"]));
    if (c > best) best = c, nearest = word;
  }
  EXPECT_EQ(nearest, "red");

  EXPECT_EQ(take(ostrel_photo_index_analyze(&image, 0, "never")), json::parse(R"({"error":"model_not_loaded"})"));
  EXPECT_EQ(take(ostrel_photo_index_analyze(nullptr, 0, "colours"))["error"], "arguments");
}

TEST_F(PhotoEngine, ASentencePieceModelFindsTheSameColours) {
  ASSERT_FALSE(load(model("gemma", {.id = "gemma-colours", .tokenizer_kind = "gemma"})).contains("error"));
  auto blue = colour(32, 32, 10, 20, 240);
  ostrel_photo_image image{32, 32, blue.data()};
  auto analysis = take(ostrel_photo_index_analyze(&image, 0, "gemma-colours"));
  ASSERT_FALSE(analysis["labels"].empty()) << analysis.dump();
  EXPECT_EQ(analysis["labels"][0][0], "blue");
  auto blue_text = take(ostrel_photo_index_embed_text("Blue", "gemma-colours"));
  auto red_text = take(ostrel_photo_index_embed_text("red", "gemma-colours"));
  auto picture = halves(analysis["embedding"]);
  EXPECT_GT(cosine(blue_text["vector"], picture), 0.99);
  EXPECT_LT(cosine(red_text["vector"], picture), 0.5);
}

TEST_F(PhotoEngine, SearchTextsAreTrimmedAndBounded) {
  ASSERT_FALSE(load(model("colours", {.id = "query"})).contains("error"));
  EXPECT_EQ(take(ostrel_photo_index_embed_text(" \n\t ", "query"))["error"], "query");
  std::string longest(200, 'r');
  EXPECT_FALSE(take(ostrel_photo_index_embed_text(("  " + longest + "\n").c_str(), "query")).contains("error"));
  EXPECT_EQ(take(ostrel_photo_index_embed_text((longest + "r").c_str(), "query"))["error"], "query");
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "e\xCC\x81";  // one character of two scalars each
  EXPECT_FALSE(take(ostrel_photo_index_embed_text(accents.c_str(), "query")).contains("error"))
      << "characters, not scalars, are counted";
  EXPECT_EQ(take(ostrel_photo_index_embed_text(nullptr, "query"))["error"], "arguments");
  ostrel_photo_index_unload("query", cache().c_str());
  EXPECT_EQ(take(ostrel_photo_index_embed_text("red", "query"))["error"], "model_not_loaded");
}

// The network state is known soon after the first call on every machine,
// NetworkManager or not: GIO's monitor reads it from the kernel's routes
// where nothing else tells.
TEST(DeviceState, TheNetworkStateIsKnownWithoutNetworkManager) {
  std::int32_t network = ostrel_photo_index_network();
  for (int i = 0; i < 100 && network == -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    network = ostrel_photo_index_network();
  }
  EXPECT_GE(network, 0);
  EXPECT_LE(network, 3);
}

}  // namespace
