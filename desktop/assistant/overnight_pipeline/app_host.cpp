// The program's host of an overnight run: the store bridge for the owner
// and account generation the run started with, the clock, the owner's
// source access, the local Messages and WhatsApp readers, the contact
// names, the local model server, the account's Gmail tool, the calendar and
// the photo summary.
#include <chrono>
#include <ctime>
#include <exception>

#include "desktop/account/account_state.h"
#include "desktop/account/grants.h"
#include "desktop/account/source_access.h"
#include "desktop/assistant/gmail_tools/gmail_calls.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"
#include "desktop/assistant/overnight_pipeline/pipeline_services.h"
#include "desktop/assistant/overnight_pipeline/text.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "desktop/sources/messages/message_archive_read.h"
#include "desktop/sources/messages/reader_services.h"
#include "runtime-connections/local_chat.h"

namespace ostrel::overnight::pipeline {

namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::size_t kMaxNamedPeers = 200;
constexpr std::chrono::seconds kModelBudget{300};
constexpr char kSourceUnavailableText[] = "source_unavailable";

class AppHost final : public Host {
 public:
  AppHost(app::AppHandle app, AppHostConfig config) : app_(std::move(app)), config_(std::move(config)) {
    if (!config_.cancel) config_.cancel = std::make_shared<std::atomic<bool>>(false);
  }

  Awaitable<StoreAnswer> store(Json action) override {
    const std::string command = text::member_text(action, "command").value_or("");
    if (command == "overnight_checkpoint") {
      const Json* source = text::member(action, "source");
      progress(Json{{"stage", "reading"}, {"source", source == nullptr ? Json(nullptr) : *source}});
    }
    co_return co_await local_store::request(app_, config_.generation, config_.owner, std::move(action));
  }

  std::int64_t now() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::chrono::year_month_day today() override {
    if (config_.day) return *config_.day;
    const std::time_t at = static_cast<std::time_t>(now());
    std::tm local{};
    if (localtime_r(&at, &local) == nullptr) {
      return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    }
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  }

  bool allowed(std::string_view source) override {
    if (account_changed()) return false;
    if (source == "gmail") return ostrel_account::mail_grant_ready(app_, config_.owner).value_or(false);
    if (source == "photos") return config_.photos;
    auto& access = app_.state<source_access::SourceAccess>();
    if (source == "messages" || source == "whatsapp") return access.readable(source);
    if (source == "calendar") return true;
    if (source == "instagram") {
      // The inbox switch is kept in the owner's Instagram folder; a run
      // started before anything read it here (a scheduled start, Run now
      // before the Instagram page was opened) takes it up from there.
      access.ensure_instagram_restored(app_, config_.owner);
      auto entry = access.instagram_entry();
      return entry && entry->owner == config_.owner && entry->inbox;
    }
    return false;
  }

  bool cancelled() override { return config_.cancel->load() || account_changed(); }

  Awaitable<std::expected<MessageBatch, std::string>> read_messages(std::string source, std::int64_t after,
                                                                     std::int64_t window_start) override {
    const auto home = app_.options().home;
    auto database = home ? recent_interactions::source_database_in(source, *home)
                         : recent_interactions::source_database(source);
    if (!database) co_return std::unexpected(database.error());
    auto root = message_archive_read::attachment_root(source, home);
    if (!root) co_return std::unexpected(root.error());
    const auto services = local_messages::program_services();
    const message_archive_read::ReadContext context{app_, services.get(), config_.owner, home};
    const std::int64_t read_now = now();
    auto read = [&]() -> std::expected<MessageBatch, std::string> {
      try {
        auto batch = message_archive_read::guarded_read_rowid(context, source, *database, *root, after, window_start,
                                                              read_now);
        if (!batch) return std::unexpected(batch.error());
        return MessageBatch{std::move(batch->rows), batch->after, batch->more};
      } catch (const std::exception&) {
        return std::unexpected(std::string(kSourceUnavailableText));
      }
    };
    co_return co_await app_.runtime().blocking(read);
  }

  Awaitable<std::map<std::string, std::string>> names(std::vector<std::string> peers) override {
    std::map<std::string, std::string> out;
    std::vector<std::pair<std::string, std::string>> keyed;  // (peer, key)
    for (const auto& peer : peers) {
      if (keyed.size() >= kMaxNamedPeers) break;
      if (auto key = recent_interactions::link_key(peer)) keyed.emplace_back(peer, *key);
    }
    if (keyed.empty()) co_return out;
    Json keys = Json::array();
    for (const auto& [peer, key] : keyed) keys.push_back(key);
    Json action = {{"command", "contact_matches"},
                   {"kind", "communication"},
                   {"keys", std::move(keys)},
                   {"instagram_ids", Json::array()}};
    auto answer = co_await store(std::move(action));
    if (!answer) co_return out;
    const Json* matches = text::member(*answer, "matches");
    if (matches == nullptr) co_return out;
    for (const auto& [peer, key] : keyed) {
      const Json* found = text::member(*matches, key);
      if (found == nullptr || !found->is_array() || found->size() != 1) continue;
      if (auto name = text::member_text((*found)[0], "name")) out.emplace(peer, *name);
    }
    co_return out;
  }

  Awaitable<std::expected<ModelReply, std::string>> local(std::string prompt) override {
    progress(Json{{"stage", "summarizing"}});
    std::vector<runtimes::local::ChatMessage> messages{{"user", std::move(prompt)}};
    runtimes::local::TextCallback unused;
    auto reply = co_await runtimes::local::chat(config_.endpoint, config_.model, std::move(messages), kModelBudget,
                                                *config_.cancel, std::move(unused));
    if (!reply) co_return std::unexpected(reply.error());
    co_return ModelReply{reply->text, reply->tool_calls};
  }

  Awaitable<StoreAnswer> gmail(Json arguments) override {
    co_return co_await gmail_tools::call(app_, config_.owner, "search_gmail", std::move(arguments));
  }

  Awaitable<std::expected<std::vector<Json>, std::string>> calendar(std::string first, std::string last) override {
    auto* services = app_.try_state<PipelineServices>();
    if (services == nullptr || !services->calendar_window) co_return std::unexpected(std::string(kSourceUnavailableText));
    auto window = co_await services->calendar_window(app_, config_.owner, std::move(first), std::move(last));
    if (!window) co_return std::unexpected(window.error());
    std::vector<Json> rows;
    if (const Json* items = text::member(*window, "items"); items != nullptr && items->is_array()) {
      rows.assign(items->begin(), items->end());
    }
    co_return rows;
  }

  Awaitable<StoreAnswer> photos(std::int64_t from, std::int64_t to) override {
    Json connection = {{"command", "photo_connection"}, {"enabled", nullptr}};
    auto connected = co_await store(std::move(connection));
    if (!connected) co_return std::unexpected(connected.error());
    const Json* flag = text::member(*connected, "connected");
    if (flag == nullptr || !flag->is_boolean() || !flag->get<bool>()) {
      co_return std::unexpected(std::string(kSourceUnavailableText));
    }
    Json summary = {{"command", "overnight_photo_summary"}, {"from", from}, {"to", to}};
    co_return co_await store(std::move(summary));
  }

  Awaitable<std::optional<std::string>> frontier(std::string prompt) override {
    if (!config_.frontier) co_return std::nullopt;
    auto* services = app_.try_state<PipelineServices>();
    if (services == nullptr || !services->frontier_turn) co_return std::nullopt;
    progress(Json{{"stage", "writing"}});
    co_return co_await services->frontier_turn(app_, *config_.frontier, std::move(prompt), config_.cancel);
  }

  std::string model() override { return config_.model; }

 private:
  bool account_changed() const {
    return app_.state<ostrel_account::AccountState>().generation.load() != config_.generation;
  }
  void progress(Json value) const {
    if (config_.progress) config_.progress(std::move(value));
  }

  app::AppHandle app_;
  AppHostConfig config_;
};

}  // namespace

std::unique_ptr<Host> app_host(app::AppHandle app, AppHostConfig config) {
  return std::make_unique<AppHost>(std::move(app), std::move(config));
}

}  // namespace ostrel::overnight::pipeline
