#include "desktop/replies/reply_drafts/runners.h"

#include <system_error>

#include "core/bounded_channel.h"
#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/local_target.h"
#include "desktop/replies/reply_drafts/app_draft.h"

namespace ostrel::reply_drafts {
namespace fs = std::filesystem;
namespace acp = runtimes::acp;
using json::Json;

namespace {

// The plan notice a runtime sends while it only updates its task list.
constexpr std::string_view kPlanNotice = "Updated the task plan";

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The option that refuses a permission request: "reject_once" first, then
// any other rejecting kind.
std::optional<std::string> reject_option(const Json& request) {
  auto options = request.is_object() ? request.find("options") : request.end();
  if (!request.is_object() || options == request.end() || !options->is_array()) return std::nullopt;
  std::optional<std::string> any;
  for (const auto& option : *options) {
    auto kind = text_member(option, "kind");
    auto id = text_member(option, "optionId");
    if (!kind || !id || !kind->starts_with("reject")) continue;
    if (*kind == "reject_once") return id;
    if (!any) any = id;
  }
  return any;
}

}  // namespace

StopFlag ReplyDraftState::start_job() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(lock);
  current = flag;
  return flag;
}

void ReplyDraftState::end_job() {
  std::lock_guard guard(lock);
  current.reset();
}

bool reply_draft_cancel(const app::AppHandle& app) {
  auto& state = app.state<ReplyDraftState>();
  StopFlag flag;
  {
    std::lock_guard guard(state.lock);
    flag = state.current;
  }
  if (!flag) return false;
  flag->store(true);
  return true;
}

Outcome<fs::path> private_folder(const app::AppHandle& app) { return private_folder_in(app.options().cache_dir); }

Outcome<fs::path> private_folder_in(const std::optional<fs::path>& cache_dir) {
  if (!cache_dir || cache_dir->empty()) return std::unexpected(std::string(kNoCacheText));
  auto id = uuid::random();
  if (!id) return std::unexpected(std::string(kPrepareText));
  const fs::path parent = *cache_dir / kDraftFolderName;
  const fs::path folder = parent / uuid::hyphenated(*id);
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(std::string(kPrepareText));
  if (!fs::create_directory(folder, error) || error) return std::unexpected(std::string(kPrepareText));
  fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace, error);
  if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return std::unexpected(std::string(kProtectText));
  return folder;
}

Outcome<ModelReply> finish_turn(acp::Client client, const std::string& prompt, const std::vector<Json>& images,
                                const std::atomic<bool>& cancel, const DraftLimits& limits) {
  client.idle_limit = limits.turn_idle;
  client.total_limit = limits.turn_total;
  bool used_tool = false;
  auto [decide, decisions] = channel::bounded<acp::Decision>(acp::kDecisionsCapacity);
  std::optional<channel::Sender<acp::Decision>> refusals(std::move(decide));
  auto [steer, steers] = channel::bounded<acp::Steer>(acp::kSteersCapacity);
  std::vector<acp::PendingSteer> pending;

  acp::OnUpdate on_update = [&](acp::Update update) {
    if (auto* activity = std::get_if<acp::ActivityUpdate>(&update)) {
      if (activity->text != kPlanNotice) used_tool = true;
    } else if (auto* permission = std::get_if<acp::PermissionUpdate>(&update)) {
      used_tool = true;
      // A withdrawn request takes no answer.
      if (permission->request.value("withdrawn", false)) return;
      // No owner watches a drafting turn: refuse at once, never allow.
      // Without a reject option the closed channel answers "cancelled".
      auto option = reject_option(permission->request);
      auto id = text_member(permission->request, "requestId");
      if (option && id && refusals && refusals->try_send(acp::Decision{*id, *option})) return;
      refusals.reset();
    }
  };

  auto answer = client.turn(prompt, images, on_update, cancel, decisions, steers, pending, false);
  client.settle_steers(pending, cancel, on_update);
  // The client also notes tool calls and permission requests that its own
  // rules answered without an update.
  used_tool = used_tool || client.tool_activity;
  if (!answer) return std::unexpected(std::move(answer.error()));
  return ModelReply{std::move(*answer), std::nullopt, used_tool};
}

Outcome<ModelReply> run_turn_with_images(const std::optional<std::string>& model, const fs::path& program,
                                         std::string_view runtime, const fs::path& folder, const std::string& prompt,
                                         const std::vector<Json>& images, const std::atomic<bool>& cancel,
                                         const DraftLimits& limits) {
  auto client = acp::spawn_with_tools(program, runtime, folder, {}, cancel, false, false, limits.client);
  if (!client) return std::unexpected(std::move(client.error()));
  if (model) {
    if (auto chosen = client->select_model(*model, cancel); !chosen) return std::unexpected(std::move(chosen.error()));
  }
  auto reply = finish_turn(std::move(*client), prompt, images, cancel, limits);
  if (reply) reply->model = model;
  return reply;
}

Outcome<ModelReply> run_turn(const fs::path& program, std::string_view runtime, const fs::path& folder,
                             const std::string& prompt, const std::atomic<bool>& cancel,
                             const std::optional<std::string>& model, const DraftLimits& limits) {
  return run_turn_with_images(model, program, runtime, folder, prompt, {}, cancel, limits);
}

Outcome<ModelReply> run_small_turn(bool fallback, const std::optional<std::string>& model, const fs::path& program,
                                   std::string_view runtime, const fs::path& folder, const std::string& prompt,
                                   const std::atomic<bool>& cancel, const DraftLimits& limits) {
  auto client = acp::spawn_with_tools(program, runtime, folder, {}, cancel, false, false, limits.client);
  if (!client) return std::unexpected(std::move(client.error()));
  std::optional<std::string> chosen = chat_context::small_model(client->models, runtime);
  if (!chosen) {
    if (!fallback) return std::unexpected(std::string(kNoSmallModelText));
    chosen = model;
  }
  if (chosen) {
    if (auto selected = client->select_model(*chosen, cancel); !selected) {
      return std::unexpected(std::move(selected.error()));
    }
  }
  auto reply = finish_turn(std::move(*client), prompt, {}, cancel, limits);
  if (reply) reply->model = chosen;
  return reply;
}

boost::asio::awaitable<Outcome<ModelReply>> one_turn(std::optional<std::string> model, app::AppHandle app,
                                                     std::string owner, std::string runtime, std::string prompt,
                                                     std::optional<std::string> endpoint) {
  if (!known_runtime(runtime)) co_return std::unexpected(std::string(kChooseRuntimeText));
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  std::optional<std::string> chosen;
  if (runtime == "local") {
    if (model && !model->empty()) chosen = model;
  } else {
    auto checked = valid_model(model);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    chosen = std::move(*checked);
  }
  auto& state = app.state<ReplyDraftState>();
  if (!state.permits.try_lock()) co_return std::unexpected(std::string(kAnotherDraftText));
  SlotHold hold(state);
  StopFlag stop = state.start_job();

  Outcome<ModelReply> result = std::unexpected(std::string());
  auto local = co_await local_target_for(runtime, endpoint, chosen);
  if (!local) result = std::unexpected(std::move(local.error()));
  if (local) {
    AppDraft driver(app, owner, "", "", runtime, chosen, std::move(*local), stop, *generation, false, true);
    result = co_await driver.complete(std::move(prompt));
  }
  state.end_job();
  if (stop->load()) co_return std::unexpected(std::string(kStoppedText));
  co_return result;
}

}  // namespace ostrel::reply_drafts
