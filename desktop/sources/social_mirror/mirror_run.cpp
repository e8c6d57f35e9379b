#include "desktop/sources/social_mirror/mirror_run.h"

#include <algorithm>
#include <memory>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json_members.h"
#include "desktop/account/grant_sessions.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/area_services.h"
#include "desktop/sources/instagram/media.h"
#include "desktop/sources/instagram/refresh_spacing.h"
#include "desktop/sources/social_mirror/storage_upload.h"

namespace ostrel::social_mirror {
namespace {

namespace asio = boost::asio;
using json::Json;
using json::member;
using Case = ItemOutcome::Case;
using Finished = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;

SocialMirrorState& state_of(const app::AppHandle& app) { return app.state<SocialMirrorState>(); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Fetched {
  std::string mime;
  std::string body;
};

// One media file from Instagram's servers, checked against its type.
asio::awaitable<std::optional<Fetched>> media_body(app::AppHandle app, const instagram::MediaFetch& fetch,
                                                    const Source& source) {
  if (!instagram::media_url(source.url)) co_return std::nullopt;
  const bool video = source.media_kind == "video";
  const std::size_t cap = video ? instagram::kVideoLimit : instagram::kImageLimit;
  const std::string url = source.url;
  auto fetched = co_await app.runtime().blocking([&] { return instagram::fetch_media(fetch, url, kCdnTimeout, cap); });
  if (!fetched || (fetched->status >= 400 && fetched->status <= 599)) co_return std::nullopt;
  Fetched out;
  if (video) {
    auto body = instagram::video_body(std::move(*fetched), cap);
    if (!body) co_return std::nullopt;
    out = Fetched{"video/mp4", text_of(*body)};
  } else {
    auto image = instagram::image_body(std::move(*fetched), cap);
    if (!image) co_return std::nullopt;
    out = Fetched{image->type, text_of(image->bytes)};
  }
  if (!magic_matches(out.mime, out.body)) co_return std::nullopt;
  co_return out;
}

asio::awaitable<ItemOutcome> upload_pending(app::AppHandle app, std::string owner, const std::vector<Upload>& uploads,
                                            std::vector<Media>& media, std::string item_id,
                                            std::shared_ptr<ostrel_account::HttpClient> client, const Fence& fence) {
  const std::string storage_host = app.options().storage_host.value_or("");
  for (const Upload& u : uploads) {
    if (auto checked = fence.check(); !checked) co_return classify(checked.error());
    auto found = std::find_if(media.begin(), media.end(), [&](const Media& m) {
      return m.position == u.position && m.media_kind == u.media_kind && m.mime == u.mime;
    });
    if (found == media.end()) continue;
    auto address = upload_url(u.signed_url, storage_host);
    if (!address) co_return ItemOutcome::fail("verify");
    std::string body = std::move(found->body);
    std::string mime = found->mime;
    media.erase(found);
    auto put = co_await put_object(app, client, std::move(*address), std::move(body), std::move(mime), kUploadLimit);
    if (!put) co_return ItemOutcome::fail(put.error() == "network" ? "network" : "verify");
    if (auto checked = fence.check(); !checked) co_return classify(checked.error());
    Json completion = {{"itemId", item_id}, {"position", u.position}, {"mediaKind", u.media_kind}};
    auto confirmed = co_await social(app, owner, "complete", std::move(completion));
    if (!confirmed) co_return classify(confirmed.error());
    const Json* status = confirmed->is_object() ? member(*confirmed, "status") : nullptr;
    if (status == nullptr || *status != "ready") co_return ItemOutcome::fail("verify");
  }
  co_return ItemOutcome::done();
}

asio::awaitable<void> pause_for(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// The run's entries in flight: each reports its index when it ends.
struct Flight {
  std::vector<std::shared_ptr<Entry>> entries;
  std::vector<ItemOutcome> outcomes;
  Finished finished;
  Flight(Finished::executor_type executor, std::size_t count) : outcomes(count), finished(executor, count) {}
};

asio::awaitable<void> fly(app::AppHandle app, std::string owner, Fence fence, std::shared_ptr<Flight> flight,
                          std::size_t index) {
  std::shared_ptr<Entry> entry = flight->entries[index];
  ItemOutcome outcome = co_await sync_item(app, owner, fence, *entry);
  flight->outcomes[index] = std::move(outcome);
  flight->finished.try_send(boost::system::error_code(), index);
}

// Waits for the items still in flight and drops their outcomes. A run never
// leaves before its items: one left behind could finish an upload after the
// owner turned the mirror off and the deletion went out, or overlap the next
// run of the same entry. Each item ends at its next fence check, or when the
// request it is in ends.
asio::awaitable<void> land(Flight& flight, std::size_t& in_flight) {
  for (; in_flight > 0; --in_flight) (void)co_await flight.finished.async_receive(asio::use_awaitable);
}

// The closing save of an entry after its outcome; false when the fence failed.
asio::awaitable<bool> close_entry(app::AppHandle app, const std::string& owner, std::uint64_t generation,
                                  const Fence& fence, Entry& entry) {
  if (!fence.check()) co_return false;
  entry.updated_at = now(app);
  Json record = entry_json(entry);
  std::optional<std::string> key = entry_key(entry);
  co_await store(app, owner, generation, "put", std::move(key), std::move(record));
  co_return true;
}

// Step 6: what the store already knows of each given entry.
asio::awaitable<std::vector<std::shared_ptr<Entry>>> work_list(app::AppHandle app, const std::string& owner,
                                                               std::uint64_t generation, std::vector<Entry> entries) {
  std::vector<std::shared_ptr<Entry>> work;
  for (Entry& entry : entries) {
    std::optional<std::string> key = entry_key(entry);
    Json none;
    auto got = co_await store(app, owner, generation, "get", std::move(key), std::move(none));
    const Json* value = got && got->is_object() ? member(*got, "value") : nullptr;
    if (auto stored = value != nullptr ? read_entry(*value) : std::nullopt) {
      if (stored->done || stored->permanent) continue;
      entry.item_id = stored->item_id;
      entry.attempts = stored->attempts;
    }
    work.push_back(std::make_shared<Entry>(std::move(entry)));
  }
  co_return work;
}

// The sweep's deletion: under `run_lock`, and only while the mirror is still
// off with a deletion outstanding, so that an older sweep cannot undo a
// disable and enable that came after it.
asio::awaitable<void> sweep_purge(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto held = co_await state_of(app).run_lock.lock();
  auto settings = co_await load_settings(app, owner, generation);
  if (!settings || settings->enabled || !settings->purge_pending) co_return;
  (void)co_await purge(app, owner, generation);
}

asio::awaitable<void> intake_task(app::AppHandle app, std::string owner, std::string handle, std::uint64_t generation,
                                  bool automatic, std::string collector, std::vector<Entry> entries) {
  auto& state = state_of(app);
  const std::uint64_t stop_mark = state.stop_count.load();
  if (ostrel_account::account_generation(app) != generation) co_return;
  auto settings = co_await load_settings(app, owner, generation);
  if (!settings || !settings->enabled) co_return;
  std::string key = owner + ":";
  for (char c : handle) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  {
    auto held = co_await state.refresh_slots.lock.lock();
    if (!instagram::reserve_refresh(state.refresh_slots.deadlines, key, instagram::RefreshClock::now(), automatic)) {
      co_return;
    }
  }
  std::optional<std::string> expected = std::move(collector);
  co_await sync(app, owner, std::move(entries), std::move(expected), generation, stop_mark);
}

}  // namespace

void after_updates(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                   const std::string& handle, bool automatic, const Json& reply) {
  auto intake = intake_entries(handle, reply, now(app));
  if (!intake || intake->entries.empty()) return;
  app.runtime().spawn(intake_task(app, owner, handle, generation, automatic, std::move(intake->collector),
                                  std::move(intake->entries)));
}

void sweep_soon(const app::AppHandle& app, std::chrono::milliseconds delay) {
  auto& state = state_of(app);
  if (!app::accept_sweep(state.last_sweep, std::chrono::steady_clock::now())) return;
  const std::chrono::milliseconds wait = state.sweep_delay.value_or(delay);
  app.runtime().spawn([](app::AppHandle app, std::chrono::milliseconds wait) -> asio::awaitable<void> {
    co_await pause_for(wait);
    co_await sweep(app);
  }(app, wait));
}

asio::awaitable<void> sweep(app::AppHandle app) {
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status || !*status) co_return;
  if (ostrel_account::account_generation(app) != generation) co_return;
  const std::string owner = (*status)->sub;
  auto settings = co_await load_settings(app, owner, generation);
  if (!settings) co_return;
  if (settings->purge_pending && !settings->enabled) {
    co_await sweep_purge(app, owner, generation);
    co_return;
  }
  if (!settings->enabled) co_return;
  std::optional<std::string> no_key;
  Json none;
  auto listed = co_await store(app, owner, generation, "list", std::move(no_key), std::move(none));
  if (!listed) co_return;
  const Json* items = listed->is_object() ? member(*listed, "items") : nullptr;
  std::vector<Entry> kept;
  const std::int64_t at = now(app);
  if (items != nullptr && items->is_array()) {
    for (const Json& element : *items) {
      auto entry = read_entry(element);
      if (!entry || !resumable(*entry, at)) continue;
      kept.push_back(std::move(*entry));
      if (kept.size() == kCandidatesPerSweep) break;
    }
  }
  if (kept.empty()) co_return;
  const std::uint64_t stop_mark = state_of(app).stop_count.load();
  std::optional<std::string> no_collector;
  co_await sync(app, owner, std::move(kept), std::move(no_collector), generation, stop_mark);
}

asio::awaitable<void> sync(app::AppHandle app, std::string owner, std::vector<Entry> entries,
                           std::optional<std::string> collector, std::uint64_t generation, std::uint64_t stop_mark) {
  auto& state = state_of(app);
  auto held = co_await state.run_lock.lock();
  const Fence fence(app, generation, stop_mark);
  if (!fence.check()) co_return;
  auto loaded = co_await load_settings(app, owner, generation);
  if (!loaded || !loaded->enabled) co_return;
  Settings working = *loaded;
  if (collector && working.collector != collector) {
    working.last_error = "instagram_changed";
    (void)co_await save_settings(app, owner, generation, working);
    co_return;
  }

  auto flight = std::make_shared<Flight>(co_await asio::this_coro::executor, entries.size() + 1);
  flight->entries = co_await work_list(app, owner, generation, std::move(entries));
  std::size_t next = 0, in_flight = 0;
  std::optional<std::string> paused;
  for (;;) {
    while (!paused && in_flight < kItemsInFlight && next < flight->entries.size()) {
      const std::size_t index = next++;
      Entry& entry = *flight->entries[index];
      if (!live_item(entry, now(app))) continue;
      entry.attempts += 1;
      entry.updated_at = now(app);
      Json record = entry_json(entry);
      std::optional<std::string> key = entry_key(entry);
      co_await store(app, owner, generation, "put", std::move(key), std::move(record));
      app.runtime().spawn(fly(app, owner, fence, flight, index));
      ++in_flight;
    }
    // After a pause no item starts, and those still in flight land with
    // their outcomes kept: a paused one gives its attempt back, a finished
    // one is done.
    if (in_flight == 0) break;
    const std::size_t index = co_await flight->finished.async_receive(asio::use_awaitable);
    --in_flight;
    Entry& entry = *flight->entries[index];
    const ItemOutcome outcome = flight->outcomes[index];
    switch (outcome.what) {
      case Case::Stop:
        co_await land(*flight, in_flight);
        co_return;
      case Case::Pause:
        entry.attempts = entry.attempts > 0 ? entry.attempts - 1 : 0;
        paused = outcome.code;
        break;
      case Case::Fail:
        if (outcome.permanent || entry.attempts >= kPermanentAfter) entry.permanent = outcome.code;
        working.last_error = outcome.code;
        break;
      case Case::Done:
        entry.done = true;
        ++(entry.kind == "story" ? working.synced_stories : working.synced_posts);
        working.last_upload_at = now(app);
        working.last_error.reset();
        break;
    }
    if (!co_await close_entry(app, owner, generation, fence, entry)) {
      co_await land(*flight, in_flight);
      co_return;
    }
  }
  co_await land(*flight, in_flight);

  if (paused) working.last_error = paused;
  if (!fence.check()) co_return;
  auto fresh = co_await load_settings(app, owner, generation);
  if (!fresh || !fresh->enabled || fresh->collector != working.collector) co_return;
  working.enabled = true;
  working.purge_pending = fresh->purge_pending;
  (void)co_await save_settings(app, owner, generation, working);
}

asio::awaitable<ItemOutcome> sync_item(app::AppHandle app, std::string owner, Fence fence, Entry& entry) {
  auto permit = co_await state_of(app).uploads.lock();
  const instagram::MediaFetch fetch = instagram::media_fetch(app);
  std::vector<Media> media;
  for (const Source& source : entry.sources) {
    if (auto checked = fence.check(); !checked) co_return classify(checked.error());
    auto fetched = co_await media_body(app, fetch, source);
    if (fetched) media.push_back(declare(source.position, source.media_kind, fetched->mime, std::move(fetched->body)));
  }
  const bool has_video = std::any_of(media.begin(), media.end(), [](const Media& m) { return m.media_kind == "video"; });
  if (entry.kind == "story" && !has_video) {
    for (Media& m : media) {
      if (m.media_kind == "poster") m.media_kind = "image";
    }
  }
  if (media.empty()) co_return ItemOutcome::fail("media");
  if (auto checked = fence.check(); !checked) co_return classify(checked.error());
  Json body = payload(entry.item, media);
  auto reply = co_await social(app, owner, "items", std::move(body));
  if (!reply) co_return classify(reply.error());
  auto declared = declared_item(*reply, entry.external_id);
  if (!declared) co_return ItemOutcome::fail("verify");
  entry.item_id = declared->item_id;
  if (!declared->uploads) co_return ItemOutcome::fail("verify");
  auto client = std::make_shared<ostrel_account::HttpClient>();
  if (!client->ready()) co_return ItemOutcome::fail("network");
  co_return co_await upload_pending(app, owner, *declared->uploads, media, declared->item_id, client, fence);
}

Async<std::monostate> purge(app::AppHandle app, std::string owner, std::uint64_t generation) {
  Json empty = Json::object();
  auto reply = co_await social(app, owner, "purge", std::move(empty));
  if (ostrel_account::account_generation(app) != generation) co_return std::unexpected(std::string(kAccountChangedText));
  auto settings = co_await load_settings(app, owner, generation);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  const Json* ok = reply && reply->is_object() ? member(*reply, "ok") : nullptr;
  if (ok != nullptr && *ok == true) {
    Settings defaults;
    auto saved = co_await save_settings(app, owner, generation, std::move(defaults));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    if (!co_await uses_social_grant(app, owner, generation, Feature::SocialMirror)) {
      (void)co_await ostrel_account::clear_permission(app, owner, "social");
    }
    co_return std::monostate{};
  }
  const bool reconnect = !reply && classify(reply.error()) == ItemOutcome::pause("reconnect");
  settings->purge_pending = true;
  settings->last_error = reconnect ? "purge_reconnect" : "purge_failed";
  std::string marker = *settings->last_error;
  auto saved = co_await save_settings(app, owner, generation, *settings);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return std::unexpected(std::move(marker));
}

asio::awaitable<bool> uses_social_grant(app::AppHandle app, std::string owner, std::uint64_t generation,
                                        Feature deleted) {
  if (deleted == Feature::SocialMirror) {
    const GrantUse& seam = state_of(app).relationship_uses_social;
    if (seam) co_return co_await seam(app, owner, generation);
    co_return co_await relationship_settings_use_social(app, owner, generation);
  }
  auto settings = co_await load_settings(app, owner, generation);
  co_return !settings || settings->enabled || settings->purge_pending;
}

}  // namespace ostrel::social_mirror
