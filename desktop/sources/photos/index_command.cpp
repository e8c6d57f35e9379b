// `photo_index_operation`: the web interface's road to the photo index.
// It describes, starts, pauses and searches the index for the signed-in
// owner with full read access. The search model operations answer that
// search by meaning has no downloadable model in this build.
#include <cstdlib>
#include <memory>

#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/photos/index_models.h"
#include "desktop/sources/photos/index_session.h"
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
  // No downloadable model is ever installed here, so there is no target.
  Json args = {{"model", model}, {"target", nullptr}};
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
  if (is_model_operation(op)) co_return std::unexpected(std::string(kUnavailableInBuildText));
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
