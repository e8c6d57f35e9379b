// The vector store: its status, one transaction per batch with the folder's
// earlier chunks replaced, folder removal, search with folder filters, and a
// store written with the vectors by row id alone brought to the layout by path.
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

// A store as written when the vectors were kept by row id alone, on 4 KiB pages.
void write_by_row_id(const fs::path& data_dir, const std::vector<EmbeddedChunk>& chunks) {
  fs::create_directories(data_dir / kStoreFolder);
  auto db = sqlite::Database::open((data_dir / kStoreFolder / kStoreFile).string(), sqlite::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL;"
                       "CREATE TABLE codebase_vectors (id INTEGER PRIMARY KEY, path TEXT NOT NULL, "
                       "content TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER NOT NULL);"
                       "CREATE TABLE codebase_vector_values (id INTEGER PRIMARY KEY, vector BLOB NOT NULL);"
                       "CREATE INDEX codebase_vectors_path ON codebase_vectors (path);"));
  for (const auto& c : chunks) {
    auto row = db->prepare("INSERT INTO codebase_vectors (path, content, start_line, end_line) VALUES (?, ?, 1, 1)");
    ASSERT_TRUE(row && row->bind(1, std::string_view(c.chunk.path)) && row->bind(2, std::string_view(c.chunk.content)) && row->run());
    auto value = db->prepare("INSERT INTO codebase_vector_values (id, vector) VALUES (?, ?)");
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(c.vector.data()), c.vector.size() * sizeof(float));
    ASSERT_TRUE(value && value->bind(1, db->last_insert_rowid()) && value->bind(2, bytes) && value->run());
  }
}

std::vector<std::string> answers(const VectorStore& store, const std::string& question,
                                 const std::optional<std::vector<std::string>>& filter, std::size_t limit) {
  auto hits = store.search_vectors(WordIndexer::vector_of(question), limit, filter);
  EXPECT_TRUE(hits) << (hits ? "" : hits.error());
  std::vector<std::string> out;
  for (const auto& h : hits.value_or(std::vector<SearchResult>{})) {
    out.push_back(h.path + " " + h.content + " " + std::to_string(h.score));
  }
  return out;
}

TEST(VectorStore, AStoreByRowIdAnswersTheSameOnceMovedToTheLayoutByPath) {
  ostrel::testing::TempFolder folder("vectors");
  // Three folders written in turn, with equal texts across them, so that
  // ties and interleaved row ids are both in play.
  const char* words[] = {"apple", "pear", "apple pear", "plum", "apple plum tart"};
  std::vector<EmbeddedChunk> chunks;
  for (int i = 0; i < 45; ++i) {
    chunks.push_back(chunk("/data/f" + std::to_string(i % 3) + "/" + std::to_string(i) + ".md", words[i % 5]));
  }
  chunks.push_back(chunk("/data/f1", "apple"));
  chunks.push_back(chunk("/data/f10/x.md", "apple"));
  write_by_row_id(folder.path() / "old", chunks);
  VectorStore fresh(folder.path() / "new");
  ASSERT_TRUE(fresh.store_embeddings(chunks));
  VectorStore old(folder.path() / "old");

  // Two first connections to the old store: one moves the rows, the other waits and finds them moved.
  std::vector<std::string> first, second;
  std::thread a([&] { first = answers(old, "apple", std::nullopt, 10); });
  std::thread b([&] { second = answers(old, "apple", std::vector<std::string>{"/data/f1"}, 10); });
  a.join();
  b.join();
  EXPECT_EQ(first, answers(fresh, "apple", std::nullopt, 10));
  EXPECT_EQ(second, answers(fresh, "apple", std::vector<std::string>{"/data/f1"}, 10));

  const std::optional<std::vector<std::string>> filters[] = {
      std::nullopt, std::vector<std::string>{"/data/f1"}, std::vector<std::string>{"/data/f0", "/data/f2/"},
      std::vector<std::string>{"/data/f1/4.md"}, std::vector<std::string>{"/data/f"}};
  for (const auto& filter : filters) {
    for (const char* question : {"apple", "pear tart", "plum"}) {
      for (std::size_t limit : {3u, 100u}) {
        EXPECT_EQ(answers(old, question, filter, limit), answers(fresh, question, filter, limit))
            << question << " " << limit << " " << (filter ? filter->front() : "all");
      }
    }
  }
  EXPECT_EQ((*old.status())["num_vectors"], 47);
  auto db = sqlite::Database::open((folder.path() / "old" / kStoreFolder / kStoreFile).string(), sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  EXPECT_EQ(sqlite::query_int64(*db, "PRAGMA user_version").value(), 1);
  EXPECT_EQ(sqlite::query_int64(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%by_id'").value(), 0);
  EXPECT_EQ(sqlite::query_int64(*db, "PRAGMA page_size").value(), 16384);
  EXPECT_EQ(sqlite::query_text(*db, "PRAGMA journal_mode").value(), "wal");

  // Writes go on as before: the folder's chunks replaced, the rest kept.
  ASSERT_TRUE(old.store_embeddings({chunk("/data/f1/new.md", "apple")}, std::string("/data/f1")));
  ASSERT_TRUE(fresh.store_embeddings({chunk("/data/f1/new.md", "apple")}, std::string("/data/f1")));
  EXPECT_EQ(answers(old, "apple", std::nullopt, 100), answers(fresh, "apple", std::nullopt, 100));
  EXPECT_EQ((*old.status())["num_vectors"], 32);
}

TEST(VectorStore, AStoreOpenElsewhereKeepsItsPagesUntilItIsFree) {
  ostrel::testing::TempFolder folder("vectors");
  std::vector<EmbeddedChunk> chunks;
  for (int i = 0; i < 200; ++i) chunks.push_back(chunk("/data/f" + std::to_string(i % 4) + "/" + std::to_string(i), "word" + std::to_string(i % 9)));
  write_by_row_id(folder.path() / "old", chunks);
  VectorStore fresh(folder.path() / "new");
  ASSERT_TRUE(fresh.store_embeddings(chunks));
  VectorStore old(folder.path() / "old");
  const std::string file = (folder.path() / "old" / kStoreFolder / kStoreFile).string();
  auto page_size = [&] {
    auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly);
    return db ? sqlite::query_int64(*db, "PRAGMA page_size").value_or(std::nullopt).value_or(0) : 0;
  };
  const std::vector<std::string> filter{"/data/f2"};
  {
    auto other = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly);
    ASSERT_TRUE(other);
    ASSERT_TRUE(sqlite::query_int64(*other, "SELECT COUNT(*) FROM codebase_vectors"));
    EXPECT_EQ(answers(old, "word3", filter, 20), answers(fresh, "word3", filter, 20));
    EXPECT_EQ(answers(old, "word4", std::nullopt, 20), answers(fresh, "word4", std::nullopt, 20));
    EXPECT_EQ(page_size(), 4096) << "rewritten under another connection";
  }
  EXPECT_EQ(answers(old, "word3", filter, 20), answers(fresh, "word3", filter, 20));
  EXPECT_EQ(page_size(), 16384);
  EXPECT_EQ(answers(old, "word4", std::nullopt, 20), answers(fresh, "word4", std::nullopt, 20));
  EXPECT_EQ((*old.status())["num_vectors"], 200);
}

}  // namespace
}  // namespace ostrel::folder_index
