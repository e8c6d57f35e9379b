#include "desktop/sources/message_archive/instagram_archive.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/crypto.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/media.h"
#include "desktop/sources/instagram/worker_run.h"
#include "desktop/sources/message_archive/archive_commands.h"
#include "desktop/sources/message_archive/archive_state.h"

namespace ostrel::message_archive {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

constexpr char kSpoolFolder[] = "archive-media";
constexpr char kPauseFileName[] = "automatic-scans-paused";
constexpr auto kSpoolAge = std::chrono::hours(24 * 8);

const std::string* text(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

fs::path spool(const fs::path& root) { return root / kSpoolFolder; }

// Removes stored copies older than any retry of their upload could be.
void sweep(const fs::path& folder) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    auto written = it->last_write_time(ignored);
    if (!ignored && now - written > kSpoolAge) fs::remove(it->path(), ignored);
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

}  // namespace

asio::awaitable<std::expected<InstagramBatch, std::string>> read_instagram(app::AppHandle app, std::string owner,
                                                                          std::optional<std::string> cursor,
                                                                          std::int64_t since, std::int64_t now) {
  auto fail = [](const char* code) { return std::unexpected(std::string(code)); };
  auto& access = app.state<source_access::SourceAccess>();
  if (!access.instagram_inbox(owner)) co_return fail("not_available");
  auto root = instagram::account_root(app, owner);
  auto base = instagram::base(app);
  if (!root || !base) co_return fail(kInstagramUnavailable);
  const fs::path python = *base / instagram::kVenvPython;
  std::error_code error;
  if (!fs::is_regular_file(python, error) || !instagram::session_present(app, owner, *root)) {
    co_return fail(kInstagramUnavailable);
  }
  if (regular_file(*root / kPauseFileName)) co_return fail(kInstagramPaused);

  // The Instagram operation lock, only ever tried: another Instagram
  // operation goes first and the archive reads on a later pass.
  auto& lock = app.state<instagram::InstagramState>().operation;
  bool locked = false;
  for (int i = 0; i < 20 && !locked; ++i) {
    locked = lock.try_lock();
    if (!locked) co_await pause(std::chrono::milliseconds(500));
  }
  if (!locked) co_return fail(kInstagramPaused);
  app::AsyncLock::Guard held(&lock);

  auto script = instagram::write_script(*base);
  if (!script) co_return fail(kInstagramUnavailable);
  instagram::WorkerCommand command = instagram::command(python);
  command.args.insert(command.args.end(), {script->string(), "--root", root->string(), "--action", "dm_archive",
                                           "--automatic", "--archive-state", cursor.value_or("{}"), "--since",
                                           std::to_string(std::max<std::int64_t>(since, 0))});
  auto ran = co_await instagram::run(app, std::move(command), kInstagramReadSeconds);
  held.release();
  if (!ran) co_return fail(kInstagramUnavailable);
  auto parsed = json::parse_strict(ran->output);
  if (!parsed) co_return fail(kInstagramUnavailable);
  co_return instagram_batch(*parsed, now);
}

void register_instagram_media(const app::AppHandle& app) {
  for (const char* kind : {"photo", "video"}) {
    register_fetcher(app, kind, [app, kind = std::string(kind)](const std::string& source,
                                                                const Json& download) -> asio::awaitable<Json> {
      const std::string* url = text(download, "url");
      if (source != "instagram" || !url || !instagram::media_url(*url)) co_return Json{{"unavailable", "unsupported_type"}};
      auto fetch = instagram::media_fetch(app);
      const bool video = kind == "video";
      const auto limit = video ? instagram::kVideoTimeout : instagram::kImageTimeout;
      const std::size_t cap = video ? instagram::kVideoLimit : instagram::kImageLimit;
      const std::string address = *url;
      auto fetched = co_await app.runtime().blocking([&] { return instagram::fetch_media(fetch, address, limit, cap); });
      if (!fetched) co_return Json{{"retry", true}};
      std::string body(fetched->body.begin(), fetched->body.end());
      Json outcome = instagram_media_outcome(kind, fetched->status, fetched->content_type, fetched->over_cap,
                                             fetched->failed, body);
      if (!outcome.contains("sha256")) co_return outcome;
      // The bytes wait in the private Instagram folder until the row is
      // uploaded; the queue keeps only their digest. A copy that cannot be
      // kept is tried again later.
      auto base = instagram::base(app);
      if (!base) co_return Json{{"retry", true}};
      const fs::path folder = spool(*base);
      const std::string name = outcome["sha256"];
      auto kept = co_await app.runtime().blocking([&]() -> bool {
        if (!instagram::private_dir(folder)) return false;
        sweep(folder);
        return instagram::write_private(folder / name, body).has_value();
      });
      if (!kept) co_return Json{{"retry", true}};
      co_return outcome;
    });
  }
  register_opener(app, "instagram", [app](const std::string&, const Json& entry) -> std::optional<std::string> {
    const std::string* sha = text(entry, "sha256");
    auto base = instagram::base(app);
    if (!sha || sha->size() != 64 || sha->find_first_not_of("0123456789abcdef") != std::string::npos || !base) {
      return std::nullopt;
    }
    const fs::path file = spool(*base) / *sha;
    if (!regular_file(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    if (crypto::sha256_hex(content) != *sha) return std::nullopt;
    return content;
  });
}

}  // namespace ostrel::message_archive
