// Indexing a folder and searching it, as the interface and the assistant's
// tools do: the summaries, indexing again, the tools' texts and the
// embedding batches.
#include "desktop/assistant/folder_index/knowledge.h"

#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "desktop/assistant/folder_index/model_fetch.h"
#include "desktop/assistant/folder_index/tests/word_indexer.h"
#include "testing/temp_folder.h"

namespace ostrel::folder_index {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::word_indexers;

std::string lines(int n, const std::string& word = "line") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

struct Index {
  ostrel::testing::TempFolder folder{"knowledge"};
  fs::path root = folder.path() / "docs";
  VectorStore store{folder.path() / "data"};

  Index() { fs::create_directories(root); }
  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << bytes;
  }
  std::string index() {
    auto summary = index_project(store, word_indexers(), root.string());
    EXPECT_TRUE(summary) << summary.error();
    return summary.value_or("");
  }
};

TEST(IndexProject, SummarisesWhatWasIndexedAndSkipped) {
  Index x;
  EXPECT_EQ(x.index(), "No files found in folder.");
  EXPECT_EQ(index_project(x.store, word_indexers(), (x.root / "missing").string()).value(), "No files found in folder.");
  for (const char* image : {"a.png", "b.png", "c.png"}) x.write(image, "x");
  EXPECT_EQ(x.index(), "Found 3 files but none could be indexed. 3 skipped.");
  EXPECT_EQ(x.store.status()->at("num_vectors"), 0) << "the store stays untouched";

  fs::remove(x.root / "b.png");
  fs::remove(x.root / "c.png");
  x.write("sixty.txt", lines(60));
  x.write("ten.md", lines(10));
  EXPECT_EQ(x.index(), "Successfully indexed 3 chunks from 2 files\n📄 2 text files\n⏭️  1 files skipped");

  for (int i = 0; i < 2; ++i) x.write("bad" + std::to_string(i) + ".txt", "\xff");
  std::string two = x.index();
  EXPECT_NE(two.find("\n\nErrors:\n  - Failed to read "), std::string::npos) << two;
  std::size_t listed = 0;
  for (auto at = two.find("\n  - "); at != std::string::npos; at = two.find("\n  - ", at + 1)) ++listed;
  EXPECT_EQ(listed, 2u);
  for (int i = 2; i < 5; ++i) x.write("bad" + std::to_string(i) + ".txt", "\xff");
  EXPECT_TRUE(x.index().ends_with("\n\n5 errors encountered (check logs)"));
}

TEST(IndexProject, IndexingAgainKeepsOneRecordAndOneCopyWithoutStaleChunks) {
  Index x;
  x.write("keep.txt", "stays");
  x.write("edit.txt", "old words");
  x.write("gone.txt", "deleted later");
  x.index();
  x.write("edit.txt", "new words");
  fs::remove(x.root / "gone.txt");
  x.index();
  auto status = x.store.status();
  EXPECT_EQ((*status)["num_vectors"], 2);
  EXPECT_EQ((*status)["indexed_folders"], Json::array({x.root.string()}));
  auto hits = search_codebase(x.store, word_indexers(), "old words", std::nullopt);
  ASSERT_TRUE(hits);
  for (const auto& h : *hits) {
    EXPECT_NE(h.content, "old words");
    EXPECT_NE(h.content, "deleted later");
  }
}

TEST(KnowledgeTools, AnswerTheModelInTheirTexts) {
  Index x;
  EXPECT_EQ(index_knowledge(x.store, word_indexers(), x.root.string()).value(),
            "No indexable files found in " + x.root.string());
  x.write("a.md", "apple pie recipe");
  EXPECT_EQ(index_knowledge(x.store, word_indexers(), x.root.string()).value(),
            "Successfully indexed 1 chunks from 1 files in " + x.root.string() + ".");
  EXPECT_EQ(research_knowledge(x.store, word_indexers(), "apple pie recipe", std::nullopt).value(),
            "🔍 Research Results for 'apple pie recipe':\n\n--- [File: " + (x.root / "a.md").string() +
                " (Score: 0.0000)] ---\napple pie recipe\n\n");
  EXPECT_EQ(research_knowledge(x.store, word_indexers(), "q", std::vector<std::string>{"/elsewhere"}).value(),
            "No relevant information found in knowledge base.");
  EXPECT_EQ(research_knowledge(x.store, model_indexers({}), "q", std::nullopt).error(),
            "Failed to init indexer: The text-embedding model is not installed");
  EXPECT_EQ(index_project(x.store, model_indexers({}), x.root.string()).error(), kModelNotInstalledText);
  EXPECT_EQ(score_text(0.123456f), "0.1235");
  EXPECT_EQ(score_text(0.8f), "0.8000");
}

// The program ends while a folder is indexed: the indexing gives up at its
// next step, between two entries of the walk or two batches of chunks, and
// the store keeps what it had.
TEST(IndexProject, AStopBetweenFilesOrBatchesGivesUpAndStoresNothing) {
  struct StopCase {
    const char* name;
    std::function<bool(int asks, int batches)> stop;
    int batches;  // embedded before the stop
  };
  const StopCase cases[] = {
      {"before the first entry", [](int, int) { return true; }, 0},
      {"between two files", [](int asks, int) { return asks > 3; }, 0},
      {"between two batches", [](int, int batches) { return batches >= 1; }, 1},
  };
  for (const auto& c : cases) {
    for (bool tool : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tool ? ", the assistant's tool" : ", the Projects page"));
      Index x;
      x.write("a.txt", lines(10));
      x.write("long.txt", lines(12'000));  // 300 chunks: two batches
      x.write("sub/c.md", lines(10));
      int batches = 0, asks = 0;
      IndexerFactory counted = [&batches]() -> Result<std::unique_ptr<Indexer>> {
        return std::make_unique<testing::WordIndexer>(&batches);
      };
      StopTest stopped = [&] { return c.stop(++asks, batches); };
      auto done = tool ? index_knowledge(x.store, counted, x.root.string(), pdf_text, stopped)
                       : index_project(x.store, counted, x.root.string(), pdf_text, stopped);
      ASSERT_FALSE(done) << done.value();
      EXPECT_EQ(done.error(), kIndexingStoppedText);
      EXPECT_EQ(batches, c.batches);
      auto status = x.store.status();
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(status->at("num_vectors"), 0);
      EXPECT_TRUE(status->at("indexed_folders").empty()) << status->dump();
    }
  }
}

TEST(Embedding, BatchesGiveTheVectorsOfSingleTextsAtUnitLength) {
  std::vector<TextChunk> chunks;
  for (int i = 0; i < 600; ++i) chunks.push_back({"p", "text " + std::to_string(i), 1, 1});
  int batches = 0;
  testing::WordIndexer indexer(&batches);
  auto embedded = embed_chunks(indexer, chunks);
  ASSERT_TRUE(embedded);
  EXPECT_EQ(batches, 3) << "256, 256 and 88";
  ASSERT_EQ(embedded->size(), 600u);
  for (int i : {0, 255, 256, 599}) {
    const auto& v = (*embedded)[i].vector;
    EXPECT_EQ(v, *embed_query(indexer, chunks[i].content)) << i;
    float norm = 0;
    for (float f : v) norm += f * f;
    EXPECT_NEAR(norm, 1.0f, 1e-5f);
  }
  EXPECT_EQ(embed_query(indexer, "")->size(), kDimension);
}

}  // namespace
}  // namespace ostrel::folder_index
