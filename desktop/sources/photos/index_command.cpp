// `photo_index_operation`: the web interface's road to the photo index.
// It describes, starts, pauses and searches the index for the signed-in
// owner with full read access, and downloads, declines and removes the
// larger search model.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/photos/index_models.h"
#include "desktop/sources/photos/index_session.h"
#include "desktop/sources/photos/model_download.h"
#include "desktop/sources/photos/photos_commands.h"
#include "desktop/sources/photos/photos_state.h"
#include "native/photo_index/photo_index.h"
#include "native/photos/photo_bridge.h"

namespace ostrel::photos::index {

namespace {

using boost::asio::awaitable;
using json::Json;
using Result = std::expected<Json, std::string>;

constexpr char kChooseReadOnlyText[] = "Choose read-only access first";
constexpr char kFullAccessText[] = "Full Photos read-only access is required to search by meaning.";
constexpr char kInterruptedText[] = "Photos operation interrupted";
constexpr char kUnsupportedText[] = "Unsupported photo search operation";
constexpr char kTypeText[] = "Type what you are looking for";
constexpr char kSearchAgainText[] = "Search again";
constexpr char kSearchNulText[] = "Search could not finish";
constexpr char kSearchFailedText[] = "Search could not finish. Check the dates and words, then retry.";
constexpr std::uint64_t kMaxSearchOffset = 10'000;
constexpr std::size_t kMaxQueryChars = 100;

bool is_model_operation(const std::string& op) {
  return op == "model_status" || op == "model_download" || op == "model_decline" || op == "model_download_anyway" ||
         op == "model_remove";
}

std::string trim(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Unicode scalar values of a UTF-8 text (continuation bytes not counted).
std::size_t scalar_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Brings the access record back from the worker's stored connected flag.
awaitable<std::expected<void, std::string>> restore_session(const app::AppHandle& app, const std::string& owner,
                                                            std::uint64_t generation) {
  auto& state = app.state<PhotosState>();
  auto held = co_await state.lock.lock();
  Json action = {{"command", "photo_connection"}, {"enabled", nullptr}};
  auto flag = co_await local_store::request(app, generation, owner, std::move(action));
  if (!flag) co_return std::unexpected(flag.error());
  const bool connected = flag->is_object() && flag->contains("connected") && (*flag)["connected"] == true;
  auto access = state.access;
  try {
    co_await app.runtime().blocking([&] {
      const std::int32_t status = ostrel_photos_status();
      access->with([&](std::optional<PhotosAccess>& record) {
        if (status == 3 && connected) record = PhotosAccess{owner, generation};
        return true;
      });
      return true;
    });
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kInterruptedText));
  }
  co_return std::expected<void, std::string>();
}

awaitable<Result> status_step(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                              const std::string& model) {
  Json target = nullptr;
  auto downloaded = model_download::installed(app);
  if (downloaded && downloaded->first != model && !with([](IndexSession& s) { return s.fallback_error.has_value(); })) {
    target = downloaded->first;
  }
  Json args = {{"model", model}, {"target", target}};
  auto reply = co_await index_request(app, owner, generation, "status", std::move(args));
  if (!reply) co_return std::unexpected(reply.error());
  if (ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return describe(std::move(*reply), model);
}

std::optional<Json> embed(const std::string& query, const std::string& model) {
  std::unique_ptr<char, decltype(&std::free)> text(ostrel_photo_index_embed_text(query.c_str(), model.c_str()),
                                                   &std::free);
  if (!text) return std::nullopt;
  auto parsed = json::parse_strict(text.get());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

awaitable<Result> search(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                         const app::Args& args) {
  const std::optional<std::string> given = args.optional_text("text");
  const std::string query = given ? trim(*given) : "";
  if (query.empty() || scalar_count(query) > kMaxQueryChars || query.find('\0') != std::string::npos) {
    co_return std::unexpected(std::string(kTypeText));
  }
  const std::uint64_t offset = args.has("offset") ? args.uint64("offset") : 0;
  if (offset > kMaxSearchOffset) co_return std::unexpected(std::string(kSearchAgainText));
  const Json filter = args.has("filter") ? args.at("filter") : Json(nullptr);
  Json reply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> model;
    auto in_use = co_await active_model(app, owner, generation);
    if (in_use) model = in_use->id;
    std::optional<Json> embedding;
    if (model) {
      if (model->find('\0') != std::string::npos) co_return std::unexpected(std::string(kSearchNulText));
      try {
        embedding = co_await app.runtime().blocking([&] { return embed(query, *model); });
      } catch (const std::exception&) {
        embedding.reset();
      }
    }
    const bool has_vector = embedding && embedding->is_object() && embedding->contains("vector");
    Json search_args = {{"model", has_vector && embedding->contains("model") ? (*embedding)["model"] : Json(nullptr)},
                        {"text", query},
                        {"vector", has_vector ? (*embedding)["vector"] : Json(nullptr)},
                        {"filter", filter},
                        {"offset", offset}};
    auto page = co_await index_request(app, owner, generation, "search", std::move(search_args));
    if (!page) co_return std::unexpected(std::string(kSearchFailedText));
    reply = std::move(*page);
    auto now_in_use = with([&](IndexSession& s) { return s.active_for(owner); });
    if (now_in_use == model) break;
  }
  if (!reply.is_object()) reply = Json::object();
  reply["connected"] = true;
  reply["authorization"] = "authorized";
  co_return reply;
}

constexpr char kRemoveChoiceText[] = "Ostrel could not save this choice";
constexpr char kRemoveFailedText[] = "Ostrel could not remove the search model";
constexpr char kDeleteFailedText[] = "Ostrel could not delete the search model";

// Clears what a removed downloadable model left: its vectors in the worker,
// its compiled copy in the engine and its files.
awaitable<std::expected<void, std::string>> finish_removal(const app::AppHandle& app, const std::string& owner,
                                                           std::uint64_t generation) {
  auto id = model_download::model_id(app);
  if (!id) co_return std::expected<void, std::string>();
  std::expected<Json, std::string> forgotten;
  {
    auto held = co_await app.state<PhotosState>().lock.lock();
    if (!now_seconds()) co_return std::unexpected(std::string(kClockText));
    Json args = {{"model", *id}};
    forgotten = co_await index_request(app, owner, generation, "forget_model", std::move(args));
  }
  if (!app.options().data_dir) co_return std::unexpected(std::string("model_cache"));
  const std::string cache = (*app.options().data_dir / kCompiledModelsFolder).string();
  try {
    co_await app.runtime().blocking([&] {
      if (id->find('\0') == std::string::npos && cache.find('\0') == std::string::npos) {
        ostrel_photo_index_unload(id->c_str(), cache.c_str());
      }
      return true;
    });
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kDeleteFailedText));
  }
  if (auto purged = model_download::purge(app); !purged) co_return std::unexpected(purged.error());
  if (!forgotten) co_return std::unexpected(forgotten.error());
  co_return std::expected<void, std::string>();
}

awaitable<std::expected<void, std::string>> remove_model(const app::AppHandle& app, const std::string& owner,
                                                         std::uint64_t generation) {
  auto shipped = manifest_id(app);
  if (!shipped) co_return std::unexpected(std::string(kUnavailableInBuildText));
  auto downloaded = model_download::model_id(app);
  auto manifest = model_download::manifest(app);
  if (!downloaded || !manifest) co_return std::unexpected(std::string(kUnavailableInBuildText));
  model_download::begin_removal();
  const bool was_running = with([&](IndexSession& s) {
    const bool running = s.running;
    s.generation += 1;
    s.running = false;
    s.phase = "stopped";
    s.active = std::make_pair(owner, *shipped);
    std::erase_if(s.loaded, [&](const Model& m) { return m.id == *downloaded; });
    s.fallback_error.reset();
    return running;
  });
  while (model_download::task_registered()) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  std::expected<void, std::string> outcome;
  auto where = model_download::store(app);
  if (!where) {
    outcome = std::unexpected(where.error());
  } else if (!where->set_consent(false)) {
    outcome = std::unexpected(std::string(kRemoveChoiceText));
  } else if (!where->retire(*manifest)) {
    outcome = std::unexpected(std::string(kRemoveFailedText));
  } else {
    outcome = co_await finish_removal(app, owner, generation);
  }
  model_download::end_removal();
  if (was_running) start(app, owner, generation, false);
  co_return outcome;
}

awaitable<Result> model_operation(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                                  const std::string& op) {
  if (op == "model_status") co_return model_download::status(app);
  if (op == "model_download") co_return model_download::accept(app);
  if (op == "model_decline") co_return model_download::decline(app);
  if (op == "model_download_anyway") co_return model_download::allow_metered(app);
  auto removed = co_await remove_model(app, owner, generation);
  auto status = model_download::status(app);
  if (!status) co_return status;
  if (!removed) co_return std::unexpected(removed.error());
  co_return status;
}

awaitable<app::CommandReply> photo_index_operation(const app::CommandCall& call, const app::Args& args) {
  const app::AppHandle& app = call.app;
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto identity = co_await ostrel_account::ostrel_account_status(app);
  if (!identity) co_return std::unexpected(identity.error());
  if (!*identity) co_return std::unexpected(std::string(ostrel_account::kSignInFirstText));
  const std::string owner = (*identity)->sub;
  const std::string access_mode = args.text("accessMode");
  if (access_mode != "read_only" && access_mode != "interact") co_return std::unexpected(std::string(kChooseReadOnlyText));
  const std::string op = args.text("operation");
  if (op == "launch") {
    auto restored = co_await restore_session(app, owner, generation);
    if (!restored) co_return std::unexpected(restored.error());
  }
  if (!session_valid(app, owner, generation)) co_return std::unexpected(std::string(kFullAccessText));
  if (is_model_operation(op)) co_return co_await model_operation(app, owner, generation, op);
  auto model = co_await active_id(app, owner, generation);
  if (!model) co_return std::unexpected(model.error());
  if (!now_seconds()) co_return std::unexpected(std::string(kClockText));

  if (op == "start" || op == "pause") {
    const bool pause = op == "pause";
    Json paused_args = {{"model", *model}, {"paused", pause}};
    auto stored = co_await index_request(app, owner, generation, "set_paused", std::move(paused_args));
    if (!stored) co_return std::unexpected(stored.error());
    if (pause) {
      with([](IndexSession& s) {
        s.user_paused = true;
        return true;
      });
    } else {
      start(app, owner, generation, true);
    }
    co_return co_await status_step(app, owner, generation, *model);
  }
  if (op == "launch") {
    if (model_download::leftovers_possible(app)) (void)co_await finish_removal(app, owner, generation);
    if (auto resumed = model_download::resume(app); !resumed) co_return std::unexpected(resumed.error());
    Json status_args = {{"model", *model}};
    auto stored = co_await index_request(app, owner, generation, "status", std::move(status_args));
    if (!stored) co_return std::unexpected(stored.error());
    const Json& reply = *stored;
    if (reply.is_object() && reply.contains("userPaused") && reply["userPaused"] == true) {
      with([](IndexSession& s) {
        s.user_paused = true;
        return true;
      });
    } else if (reply.is_object() && reply.contains("catalog") && reply["catalog"] == true) {
      start(app, owner, generation, false);
    }
    co_return co_await status_step(app, owner, generation, *model);
  }
  if (op == "status") co_return co_await status_step(app, owner, generation, *model);
  if (op == "search") co_return co_await search(app, owner, generation, args);
  co_return std::unexpected(std::string(kUnsupportedText));
}

}  // namespace

}  // namespace ostrel::photos::index

namespace ostrel::photos {

void register_index_command(app::CommandTable& table) {
  table.serve("photo_index_operation", app::AsyncBody(index::photo_index_operation));
}

}  // namespace ostrel::photos
