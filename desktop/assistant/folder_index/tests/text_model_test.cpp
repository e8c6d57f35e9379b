// The on-device text-embedding model on a generated MiniLM-shaped model:
// unit vectors, batches that give the vectors of single texts, folders it
// refuses, and indexing and search through it.
#include "desktop/assistant/folder_index/text_model.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/assistant/folder_index/knowledge.h"
#include "testing/temp_folder.h"
#include "testing/text_models.h"

namespace ostrel::folder_index {
namespace {

namespace fs = std::filesystem;

struct Model {
  ostrel::testing::TempFolder folder{"text-model"};
  fs::path model = folder.path() / "model";
  Model() { ostrel::testing::write_text_embedding_model(model); }
};

float norm(const Vector& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(sum));
}

float distance(const Vector& a, const Vector& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return static_cast<float>(sum);
}

TEST(TextModel, GivesUnitVectorsAndBatchesGiveTheVectorsOfSingleTexts) {
  Model m;
  auto model = open_text_model(m.model);
  ASSERT_TRUE(model) << model.error();
  const std::vector<std::string> texts = {"", "apple", "apple pie recipe with banana bread and cherry tart",
                                          "Apple PIE", "unknownword ?!", std::string(3000, 'a') + " " + "apple"};
  auto batch = (*model)->embed(texts);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ((*batch)[i].size(), kDimension);
    EXPECT_NEAR(norm((*batch)[i]), 1.0f, 1e-5) << texts[i];
    auto single = (*model)->embed({texts[i]});
    ASSERT_TRUE(single);
    EXPECT_LT(distance((*batch)[i], single->front()), 1e-10) << "padding changed the vector of " << texts[i];
  }
  EXPECT_LT(distance((*batch)[1], (*batch)[1]), 1e-12);
  EXPECT_LT(distance((*batch)[2], (*batch)[3]), distance((*batch)[2], (*batch)[4])) << "shared words lie nearer";
  EXPECT_LT(distance((*batch)[3], (*model)->embed({"apple pie"})->front()), 1e-10) << "the text is lower-cased";
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back(i % 3 ? "apple" : "monday meeting budget report " + std::to_string(i));
  auto all = (*model)->embed(many);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), many.size()) << "a batch longer than one run of the model";
  for (std::size_t i = 0; i < many.size(); ++i) {
    EXPECT_LT(distance((*all)[i], (*model)->embed({many[i]})->front()), 1e-10) << i;
  }
  auto none = (*model)->embed({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(TextModel, RefusesAFolderThatDoesNotHoldTheModel) {
  struct Case { const char* name; std::function<void(const fs::path&)> spoil; };
  const Case cases[] = {
      {"no model file", [](const fs::path& f) { fs::remove(f / kModelFile); }},
      {"no tokenizer", [](const fs::path& f) { fs::remove(f / kTokenizerFile); }},
      {"a model file that is no model", [](const fs::path& f) { std::ofstream(f / kModelFile) << "not a model"; }},
      {"a tokenizer of another kind",
       [](const fs::path& f) { std::ofstream(f / kTokenizerFile) << R"({"model":{"type":"BPE","vocab":{}}})"; }},
      {"a tokenizer too large", [](const fs::path& f) { fs::resize_file(f / kTokenizerFile, kMaxTokenizerBytes + 1); }},
  };
  for (const auto& c : cases) {
    Model m;
    c.spoil(m.model);
    auto model = open_text_model(m.model);
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(model.error(), kModelUnloadableText) << c.name;
  }
  EXPECT_EQ(open_text_model("/nonexistent/model").error(), kModelUnloadableText);
}

TEST(TextModel, IndexesAndFindsAFolderThroughTheModel) {
  Model m;
  fs::path root = m.folder.path() / "docs";
  fs::create_directories(root);
  std::ofstream(root / "fruit.md") << "apple pie recipe";
  std::ofstream(root / "plans.txt") << "monday meeting budget report";
  VectorStore store(m.folder.path() / "data");
  IndexerFactory model = [&m] { return open_text_model(m.model); };
  EXPECT_EQ(index_project(store, model, root.string()).value(),
            "Successfully indexed 2 chunks from 2 files\n📄 2 text files");
  auto hits = search_codebase(store, model, "apple pie recipe", std::nullopt);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].path, (root / "fruit.md").string());
  EXPECT_NEAR((*hits)[0].score, 0.0f, 1e-5);
  EXPECT_GT((*hits)[1].score, 0.1f);
}

}  // namespace
}  // namespace ostrel::folder_index
