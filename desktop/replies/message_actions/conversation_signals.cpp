#include "desktop/replies/message_actions/conversation_signals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/account/message_access.h"
#include "desktop/sources/messages/attributed_body.h"
#include "desktop/replies/message_actions/source_routes.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::message_actions {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxSentChars = 120;
constexpr std::size_t kMaxBodyBytes = 4096;

#define OSTREL_DIRECT_JOIN                                                                                       \
  "FROM message m JOIN chat_message_join cm ON cm.message_id=m.ROWID JOIN chat c ON c.ROWID=cm.chat_id JOIN "    \
  "chat_handle_join ch ON ch.chat_id=c.ROWID JOIN handle h ON h.ROWID=ch.handle_id WHERE c.style=45 AND (SELECT " \
  "COUNT(*) FROM chat_handle_join x WHERE x.chat_id=c.ROWID)=1 "
// The same conversation reached from the peer's handle: the joins run in
// this order (CROSS JOIN), so one conversation's read walks only its own
// chats and messages instead of every message in the database.
#define OSTREL_PEER_JOIN                                                                                          \
  "FROM handle h CROSS JOIN chat_handle_join ch CROSS JOIN chat c CROSS JOIN chat_message_join cm CROSS JOIN "    \
  "message m WHERE h.id=?1 AND ch.handle_id=h.ROWID AND c.ROWID=ch.chat_id AND cm.chat_id=c.ROWID AND "           \
  "m.ROWID=cm.message_id AND c.style=45 AND (SELECT COUNT(*) FROM chat_handle_join x WHERE x.chat_id=c.ROWID)=1 "
#define OSTREL_UNIX_DATE "(CASE WHEN m.date>1000000000000 THEN m.date/1000000000.0 ELSE m.date END+978307200)"

}  // namespace

const char kActivitySql[] =
    "SELECT COALESCE(max(m.ROWID),0),count(*),COALESCE(CAST(max(m.date) AS TEXT),'') " OSTREL_PEER_JOIN
    "AND COALESCE(m.associated_message_type,0)=0";
namespace {

constexpr char kTimes[] =
    "SELECT max(CASE WHEN is_from_me=0 THEN t END),max(CASE WHEN is_from_me=1 THEN t END) FROM (SELECT m.is_from_me "
    "AS is_from_me," OSTREL_UNIX_DATE " AS t " OSTREL_PEER_JOIN "AND COALESCE(m.associated_message_type,0)=0)";
constexpr char kReply[] = "SELECT max" OSTREL_UNIX_DATE " " OSTREL_PEER_JOIN
                          "AND m.is_from_me=0 AND COALESCE(m.associated_message_type,0)=0 AND " OSTREL_UNIX_DATE
                          ">?2 AND " OSTREL_UNIX_DATE "<=?3";
constexpr char kSentTail[] = OSTREL_DIRECT_JOIN
    "AND h.id<>?1 AND m.is_from_me=1 AND COALESCE(m.associated_message_type,0)=0 AND " OSTREL_UNIX_DATE ">?2";
constexpr char kSentRich[] =
    "SELECT substr(m.text,1,120), CASE WHEN m.text IS NULL OR m.text='' THEN substr(m.attributedBody,1,4096) END ";
constexpr char kSentRichEnd[] =
    " AND ((m.text IS NOT NULL AND m.text<>'') OR m.attributedBody IS NOT NULL) ORDER BY m.date DESC LIMIT 200";
constexpr char kSentPlain[] = "SELECT substr(m.text,1,120), NULL ";
constexpr char kSentPlainEnd[] = " AND m.text IS NOT NULL AND m.text<>'' ORDER BY m.date DESC LIMIT 200";

#undef OSTREL_DIRECT_JOIN
#undef OSTREL_PEER_JOIN
#undef OSTREL_UNIX_DATE

std::int64_t saturated_seconds(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::optional<double> number_at(const sqlite::Statement& s, int column) {
  switch (s.column_type(column)) {
    case sqlite::ColumnType::Integer: return static_cast<double>(s.column_int64(column));
    case sqlite::ColumnType::Float: return s.column_double(column);
    default: return std::nullopt;
  }
}

std::string first_chars(std::string_view text, std::size_t limit) {
  auto chars = local_messages::decode_utf8(text);
  if (!chars) return {};
  if (chars->size() > limit) chars->resize(limit);
  return local_messages::encode_utf8(*chars);
}

template <typename T>
using Reader = std::function<std::expected<T, std::string>(const fs::path&)>;

template <typename T>
asio::awaitable<std::expected<T, std::string>> guarded(app::AppHandle app, std::uint64_t account_generation,
                                                      Reader<T> read) {
  auto access = message_actions::access(app, "messages", false);
  if (!access) co_return std::unexpected(std::move(access.error()));
  if (!live(app, account_generation, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  auto path = database(app, "messages");
  if (!path) co_return std::unexpected(std::move(path.error()));
  std::expected<T, std::string> result = std::unexpected(std::string(kReaderStoppedText));
  try {
    result = co_await app.runtime().blocking([&] { return read(*path); });
  } catch (...) {
    co_return std::unexpected(std::string(kReaderStoppedText));
  }
  if (!live(app, account_generation, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  co_return result;
}

}  // namespace

std::expected<std::string, std::string> direct_activity(const fs::path& path, std::string_view peer) {
  auto fingerprint = source_fingerprint(path, "messages", peer);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  const std::string unavailable = "Conversation activity unavailable";
  auto stmt = db->prepare(kActivitySql);
  if (!stmt || !stmt->bind(1, peer)) return std::unexpected(unavailable);
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return std::unexpected(unavailable);
  json::Json parts = json::Json::array({*fingerprint, stmt->column_int64(0), stmt->column_int64(1),
                                        stmt->column_type(2) == sqlite::ColumnType::Text ? stmt->column_text(2) : ""});
  return crypto::sha256_hex(parts.dump());
}

namespace {

constexpr char kTimesUnavailable[] = "Conversation times unavailable";

std::expected<ConversationTimes, std::string> times_in(sqlite::Database& db, std::string_view peer) {
  const std::string unavailable = kTimesUnavailable;
  auto stmt = db.prepare(kTimes);
  if (!stmt || !stmt->bind(1, peer)) return std::unexpected(unavailable);
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return std::unexpected(unavailable);
  ConversationTimes times;
  if (auto v = number_at(*stmt, 0)) times.person = saturated_seconds(*v);
  if (auto v = number_at(*stmt, 1)) times.owner = saturated_seconds(*v);
  return times;
}

}  // namespace

std::expected<ConversationTimes, std::string> direct_times(const fs::path& path, std::string_view peer) {
  if (!valid_peer(peer)) return std::unexpected(std::string(kChooseConversationText));
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  return times_in(*db, peer);
}

std::expected<sqlite::Database*, std::string> TimesReader::connection(const fs::path& path) {
  struct stat st {};
  const bool same = db_ && path == path_ && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    static_cast<std::uint64_t>(st.st_dev) == device_ && static_cast<std::uint64_t>(st.st_ino) == inode_;
  if (same) return &*db_;
  db_.reset();
  // The file is looked at before it is opened: a file swapped in between
  // no longer matches at the next read and is opened again then.
  const bool seen = ::stat(path.c_str(), &st) == 0;
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  if (!seen) return std::unexpected(std::string(kTimesUnavailable));
  db_ = std::move(*db);
  path_ = path;
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  return &*db_;
}

std::expected<ConversationTimes, std::string> TimesReader::times(const fs::path& path, std::string_view peer) {
  if (!valid_peer(peer)) return std::unexpected(std::string(kChooseConversationText));
  std::lock_guard guard(lock_);
  auto db = connection(path);
  if (!db) return std::unexpected(std::move(db.error()));
  auto times = times_in(**db, peer);
  if (!times) db_.reset();
  return times;
}

std::expected<PeerTimes, std::string> TimesReader::times_of(const fs::path& path,
                                                            const std::vector<std::string>& peers) {
  PeerTimes out;
  if (std::none_of(peers.begin(), peers.end(), [](const std::string& p) { return valid_peer(p); })) return out;
  std::lock_guard guard(lock_);
  auto db = connection(path);
  if (!db) return std::unexpected(std::move(db.error()));
  auto read = [&]() -> std::expected<PeerTimes, std::string> {
    const std::string unavailable = kTimesUnavailable;
    // One snapshot of the file for the whole batch.
    auto transaction = sqlite::Transaction::begin(**db);
    auto stmt = (*db)->prepare(kTimes);
    if (!transaction || !stmt) return std::unexpected(unavailable);
    PeerTimes times;
    for (const std::string& peer : peers) {
      if (!valid_peer(peer) || times.contains(peer)) continue;
      if (!stmt->reset() || !stmt->bind(1, std::string_view(peer))) return std::unexpected(unavailable);
      auto step = stmt->step();
      if (!step || *step != sqlite::Step::Row) return std::unexpected(unavailable);
      ConversationTimes t;
      if (auto v = number_at(*stmt, 0)) t.person = saturated_seconds(*v);
      if (auto v = number_at(*stmt, 1)) t.owner = saturated_seconds(*v);
      times.emplace(peer, t);
    }
    return times;
  };
  auto times = read();
  if (!times) db_.reset();
  return times;
}

std::expected<double, std::string> reply_timestamp(const fs::path& path, std::string_view peer, std::int64_t start,
                                                   std::int64_t end) {
  if (!valid_peer(peer) || start <= 0 || end < start) return std::unexpected(std::string("Invalid reply window"));
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  const std::string unavailable = "Reply check unavailable; follow-up was not sent";
  auto stmt = db->prepare(kReply);
  if (!stmt || !stmt->bind(1, peer) || !stmt->bind(2, start) || !stmt->bind(3, end)) {
    return std::unexpected(unavailable);
  }
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return std::unexpected(unavailable);
  return number_at(*stmt, 0).value_or(0.0);
}

std::expected<std::vector<std::string>, std::string> sent_texts(const fs::path& path, std::string_view peer,
                                                                std::int64_t start) {
  if (!valid_peer(peer)) return std::unexpected(std::string(kChooseConversationText));
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  const std::string unavailable = "Style examples unavailable";
  auto stmt = db->prepare(std::string(kSentRich) + kSentTail + kSentRichEnd);
  if (!stmt) stmt = db->prepare(std::string(kSentPlain) + kSentTail + kSentPlainEnd);
  if (!stmt || !stmt->bind(1, peer) || !stmt->bind(2, start)) return std::unexpected(unavailable);
  std::vector<std::string> texts;
  for (;;) {
    auto step = stmt->step();
    if (!step || *step == sqlite::Step::Done) break;
    std::string text;
    if (stmt->column_type(0) == sqlite::ColumnType::Text) text = stmt->column_text(0);
    if (text.empty() && stmt->column_type(1) == sqlite::ColumnType::Blob) {
      Bytes body = stmt->column_blob(1);
      if (body.size() > kMaxBodyBytes) body.resize(kMaxBodyBytes);
      text = message_archive_read::decode_attributed_body(body).value_or("");
    }
    text = first_chars(text, kMaxSentChars);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

std::expected<std::vector<std::string>, std::string> style_samples_of(const std::vector<std::string>& texts,
                                                                      const std::function<bool(std::string_view)>& keep,
                                                                      std::size_t limit) {
  std::vector<std::string> samples;
  std::set<std::string> seen;
  for (const auto& text : texts) {
    if (samples.size() >= limit) break;
    std::string trimmed = local_messages::trim(std::string_view(text));
    if (!keep(trimmed)) continue;
    std::string folded = trimmed;
    for (auto& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(folded).second) continue;
    samples.push_back(std::move(trimmed));
  }
  return samples;
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> style_samples(
    app::AppHandle app, fs::path path, std::string peer, std::int64_t start, std::size_t limit,
    std::function<bool(std::string_view)> keep) {
  std::expected<std::vector<std::string>, std::string> texts = std::unexpected(std::string(kReaderStoppedText));
  try {
    texts = co_await app.runtime().blocking([&] { return sent_texts(path, peer, start); });
  } catch (...) {
    co_return std::unexpected(std::string(kReaderStoppedText));
  }
  if (!texts) co_return std::unexpected(std::move(texts.error()));
  co_return style_samples_of(*texts, keep, limit);
}

asio::awaitable<std::expected<std::string, std::string>> activity_token(app::AppHandle app,
                                                                       std::uint64_t account_generation,
                                                                       std::string peer) {
  // The reader is a named local: g++ 12 destroys a temporary std::function
  // passed by value into a coroutine twice.
  Reader<std::string> read = [peer](const fs::path& path) { return direct_activity(path, peer); };
  co_return co_await guarded<std::string>(app, account_generation, std::move(read));
}

asio::awaitable<std::expected<ConversationTimes, std::string>> latest_times(app::AppHandle app,
                                                                           std::uint64_t account_generation,
                                                                           std::string peer) {
  Reader<ConversationTimes> read = [peer](const fs::path& path) { return direct_times(path, peer); };
  co_return co_await guarded<ConversationTimes>(app, account_generation, std::move(read));
}

asio::awaitable<std::expected<ConversationTimes, std::string>> latest_times(app::AppHandle app,
                                                                           std::uint64_t account_generation,
                                                                           std::string peer,
                                                                           std::shared_ptr<TimesReader> reader) {
  if (!reader) reader = std::make_shared<TimesReader>();
  Reader<ConversationTimes> read = [peer, reader](const fs::path& path) { return reader->times(path, peer); };
  co_return co_await guarded<ConversationTimes>(app, account_generation, std::move(read));
}

asio::awaitable<std::expected<PeerTimes, std::string>> latest_times_of(app::AppHandle app,
                                                                      std::uint64_t account_generation,
                                                                      std::vector<std::string> peers,
                                                                      std::shared_ptr<TimesReader> reader) {
  if (!reader) reader = std::make_shared<TimesReader>();
  Reader<PeerTimes> read = [peers = std::move(peers), reader](const fs::path& path) {
    return reader->times_of(path, peers);
  };
  co_return co_await guarded<PeerTimes>(app, account_generation, std::move(read));
}

asio::awaitable<std::expected<double, std::string>> latest_local_reply(app::AppHandle app,
                                                                      std::uint64_t account_generation,
                                                                      std::string peer, std::int64_t start,
                                                                      std::int64_t end) {
  Reader<double> read = [peer, start, end](const fs::path& path) { return reply_timestamp(path, peer, start, end); };
  co_return co_await guarded<double>(app, account_generation, std::move(read));
}

}  // namespace ostrel::message_actions
