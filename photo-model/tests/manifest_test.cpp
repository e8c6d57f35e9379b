// The manifest reader: the rules that keep the model's files inside its
// folders, and the exact text kept for the installed model.json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "photo-model/manifest.h"

namespace ostrel::photo_model {
namespace {

using nlohmann::json;

const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";
const std::string kDigest(64, 'a');

json base() {
  return {{"id", "search-model"},
          {"dimension", 16},
          {"revision", kRevision},
          {"files", {{"config.json", kDigest}, {"a/b.bin", kDigest}}},
          {"sizes", {{"config.json", 3}, {"a/b.bin", 10}}}};
}

json with_file(const std::string& path) {
  json m = base();
  m["files"] = {{path, kDigest}};
  m["sizes"] = {{path, 1}};
  return m;
}

TEST(PhotoModelManifest, ReadsTheFourFieldsAndKeepsTheText) {
  const std::string text = base().dump(2) + "\n";
  auto m = Manifest::parse(text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, "search-model");
  EXPECT_EQ(m->total_bytes(), 13u);
  EXPECT_EQ(m->text, text);
  EXPECT_EQ(m->files.begin()->first, "a/b.bin");  // in byte order of the paths
}

TEST(PhotoModelManifest, RefusesWhatWouldLeaveTheStore) {
  struct Case {
    const char* name;
    json manifest;
  };
  auto set = [](const char* key, json value) {
    json m = base();
    m[key] = std::move(value);
    return m;
  };
  json missing = base();
  missing.erase("sizes");
  json unequal = base();
  unequal["sizes"].erase("a/b.bin");
  const Case cases[] = {
      {"id ..", set("id", "..")},
      {"id .", set("id", ".")},
      {"empty id", set("id", "")},
      {"id with a slash", set("id", "a/b")},
      {"id of 65 characters", set("id", std::string(65, 'a'))},
      {"parent path", with_file("../x")},
      {"dot component", with_file("a/./b")},
      {"dot-dot inside", with_file("a/../../b")},
      {"absolute path", with_file("/etc/passwd")},
      {"empty component", with_file("a//b")},
      {"space in a path", with_file("a b")},
      {"short revision", set("revision", kRevision.substr(1))},
      {"short digest", set("files", json{{"config.json", std::string(63, 'a')}, {"a/b.bin", kDigest}})},
      {"negative size", set("sizes", json{{"config.json", -1}, {"a/b.bin", 10}})},
      {"a size without its file", set("sizes", json{{"config.json", 3}, {"a/b.bin", 10}, {"c", 1}})},
      {"a file without its size", unequal},
      {"no sizes", missing},
  };
  for (const auto& c : cases) EXPECT_FALSE(Manifest::parse(c.manifest.dump())) << c.name;
  EXPECT_FALSE(Manifest::parse(R"({"id":"a","id":"b","revision":")" + kRevision +
                               R"(","files":{"x":")" + kDigest + R"("},"sizes":{"x":1}})"));
  EXPECT_FALSE(Manifest::parse("[1]"));
}

TEST(PhotoModelManifest, AcceptsUpperCaseDigestsAndSkipsOtherKeys) {
  json m = base();
  m["files"]["config.json"] = std::string(64, 'F');
  m["imageModel"] = "image.onnx";
  EXPECT_TRUE(Manifest::parse(m.dump()));
  EXPECT_TRUE(valid_model_id("a.b-c_1"));
  EXPECT_TRUE(valid_relative_path("a.b/c-d_e.bin"));
}

}  // namespace
}  // namespace ostrel::photo_model
