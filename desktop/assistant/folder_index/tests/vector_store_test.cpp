// The vector store: its status, one transaction per batch with the folder's
// earlier chunks replaced, folder removal and search with folder filters.
#include "desktop/assistant/folder_index/vector_store.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "desktop/assistant/folder_index/tests/word_indexer.h"
#include "testing/temp_folder.h"

namespace ostrel::folder_index {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::WordIndexer;

EmbeddedChunk chunk(const std::string& path, const std::string& content) {
  return {{path, content, 1, 1}, WordIndexer::vector_of(content)};
}

std::vector<std::string> stored_paths(const VectorStore& store) {
  auto hits = store.search_vectors(WordIndexer::vector_of("x"), 1000, std::nullopt);
  EXPECT_TRUE(hits) << (hits ? "" : hits.error());
  std::vector<std::string> out;
  for (const auto& h : hits.value_or(std::vector<SearchResult>{})) out.push_back(h.path);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VectorStore, AFreshStoreIsEmptyAndPrivate) {
  ostrel::testing::TempFolder folder("vectors");
  VectorStore store(folder.path() / "data");
  auto status = store.status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (Json{{"connected", true}, {"num_vectors", 0}, {"path", (folder.path() / "data").string()},
                           {"indexed_folders", Json::array()}}));
  struct stat st{};
  ASSERT_EQ(::stat((folder.path() / "data" / "vectors.lance" / "vectors.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.store_embeddings({}).value(), 0u);
}

TEST(VectorStore, StoringAFolderAgainReplacesItsChunks) {
  ostrel::testing::TempFolder folder("vectors");
  VectorStore store(folder.path());
  ASSERT_EQ(store.store_embeddings({chunk("/notes/a.md", "a"), chunk("/notes/b.md", "b"), chunk("/other/c.md", "c")},
                                   std::string("/notes"))
                .value(),
            3u);
  // b.md was deleted and a.md edited: only the new chunks stay.
  ASSERT_TRUE(store.store_embeddings({chunk("/notes/a.md", "a2")}, std::string("/notes")));
  EXPECT_EQ(stored_paths(store), (std::vector<std::string>{"/notes/a.md", "/other/c.md"}));
  EXPECT_EQ((*store.status())["num_vectors"], 2);
  EXPECT_EQ(store.search_vectors(WordIndexer::vector_of("a2"), 1, std::nullopt)->front().content, "a2");
  // Without a folder the chunks are appended.
  ASSERT_TRUE(store.store_embeddings({chunk("/other/c.md", "c")}));
  EXPECT_EQ((*store.status())["num_vectors"], 3);
  EmbeddedChunk wrong{{"/x", "x", 1, 1}, Vector(3, 0.5f)};
  EXPECT_FALSE(store.store_embeddings({wrong}));
  EXPECT_EQ((*store.status())["num_vectors"], 3) << "a refused batch stores nothing";
}

TEST(VectorStore, TwoFirstStoresBothSucceed) {
  ostrel::testing::TempFolder folder("vectors");
  VectorStore store(folder.path());
  Result<std::uint64_t> first = 0, second = 0;
  std::thread a([&] { first = store.store_embeddings({chunk("/a/1", "one")}); });
  std::thread b([&] { second = store.store_embeddings({chunk("/b/1", "two")}); });
  a.join();
  b.join();
  EXPECT_TRUE(first) << (first ? "" : first.error());
  EXPECT_TRUE(second) << (second ? "" : second.error());
  EXPECT_EQ((*store.status())["num_vectors"], 2);
}

TEST(VectorStore, RemovesAFoldersRecordExactlyAndEveryChunkUnderIt) {
  ostrel::testing::TempFolder folder("vectors");
  VectorStore store(folder.path());
  EXPECT_TRUE(store.remove_indexed_folder("/notes")) << "an empty store";
  EXPECT_EQ(store.remove_indexed_folder("").error(), kEmptyFolderText);
  ASSERT_TRUE(store.store_embeddings({chunk("/notes/a", "a"), chunk("/notes/work/b", "b"), chunk("/notes-old/c", "c"),
                                      chunk("/data/o'neil/d", "d"), chunk("/notes", "e")}));
  for (const char* f : {"/notes", "/notes/", "/notes/work", "/data/o'neil"}) ASSERT_TRUE(store.add_indexed_folder(f));
  ASSERT_TRUE(store.add_indexed_folder("/notes"));
  EXPECT_EQ((*store.status())["indexed_folders"], (Json{"/notes", "/notes/", "/notes/work", "/data/o'neil"}));

  ASSERT_TRUE(store.remove_indexed_folder("/notes/"));
  EXPECT_EQ((*store.status())["indexed_folders"], (Json{"/notes", "/notes/work", "/data/o'neil"}));
  EXPECT_EQ(stored_paths(store), (std::vector<std::string>{"/data/o'neil/d", "/notes", "/notes-old/c"}));
  ASSERT_TRUE(store.remove_indexed_folder("/notes"));
  EXPECT_EQ((*store.status())["indexed_folders"], (Json{"/notes/work", "/data/o'neil"}));
  EXPECT_EQ(stored_paths(store), (std::vector<std::string>{"/data/o'neil/d", "/notes-old/c"}));
  ASSERT_TRUE(store.remove_indexed_folder("/data/o'neil"));
  EXPECT_EQ(stored_paths(store), std::vector<std::string>{"/notes-old/c"});
}

TEST(VectorStore, SearchesNearestFirstWithinTheFolderFilters) {
  ostrel::testing::TempFolder folder("vectors");
  VectorStore store(folder.path());
  EXPECT_TRUE(store.search_vectors(WordIndexer::vector_of("q"), 10, std::nullopt)->empty()) << "nothing indexed";
  ASSERT_TRUE(store.store_embeddings({chunk("/data/notes/a.md", "apple pie"), chunk("/data/notes/sub/b.md", "apple"),
                                      chunk("/data/notes2/c.md", "apple"), chunk("/data/it's/d.md", "apple tart")}));
  auto all = store.search_vectors(WordIndexer::vector_of("apple"), 10, std::nullopt);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_NEAR((*all)[0].score, 0.0f, 1e-6f);
  EXPECT_EQ((*all)[0].path, "/data/notes/sub/b.md") << "ties keep row order";
  EXPECT_EQ((*all)[1].path, "/data/notes2/c.md");
  EXPECT_LE((*all)[1].score, (*all)[2].score);

  struct Case { std::optional<std::vector<std::string>> filter; std::vector<std::string> found; };
  const Case cases[] = {
      {std::vector<std::string>{"/data/notes"}, {"/data/notes/a.md", "/data/notes/sub/b.md"}},
      {std::vector<std::string>{"/data/notes/"}, {"/data/notes/a.md", "/data/notes/sub/b.md"}},
      {std::vector<std::string>{"/data/it's"}, {"/data/it's/d.md"}},
      {std::vector<std::string>{"", ""}, {}},
      {std::vector<std::string>{}, {"/data/it's/d.md", "/data/notes/a.md", "/data/notes/sub/b.md", "/data/notes2/c.md"}},
  };
  for (const auto& c : cases) {
    auto hits = store.search_vectors(WordIndexer::vector_of("apple"), 10, c.filter);
    ASSERT_TRUE(hits) << hits.error();
    std::vector<std::string> found;
    for (const auto& h : *hits) found.push_back(h.path);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
  }
  EXPECT_EQ(store.search_vectors(WordIndexer::vector_of("apple"), 2, std::nullopt)->size(), 2u);
  EXPECT_FALSE(store.search_vectors(Vector(5, 0.0f), 10, std::nullopt));
  EXPECT_EQ(json::dump(to_json({"p", "c", 0.5f})), R"({"content":"c","path":"p","score":0.5})");
}

}  // namespace
}  // namespace ostrel::folder_index
