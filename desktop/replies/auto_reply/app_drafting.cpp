// The program driver's drafting: an automatic reply or a mission message
// written on the owner's chosen runtime through reply drafting's runtime
// access, prompt and validation, in the one drafting slot that manual
// drafts use too, and the owner's style borrowed from saved voice examples
// and from what the owner wrote to other people lately.
#include <algorithm>

#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/replies/auto_reply/app_driver.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/replies/auto_reply/screen.h"
#include "desktop/replies/message_actions/conversation_signals.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/replies/reply_drafts/app_draft.h"
#include "desktop/replies/reply_drafts/prompt.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "desktop/replies/reply_life/life_brief.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

constexpr std::size_t kStyleTexts = 5;
constexpr std::size_t kOwnEnough = 3;
constexpr std::int64_t kStyleWindow = 2'592'000;  // 30 days

// One draft in the drafting slot: what it is written from and what is kept.
struct DraftJob {
  std::string peer;
  std::vector<Message> messages;
  reply_drafts::Steer steer;
  std::optional<reply_life::LifeBrief> brief;
  bool needs_messages = true;        // no conversation: nothing to reply to
  std::optional<std::string> kind;   // the origin's kind, none: no origin
  std::optional<std::string> mission;
};

// The texts of a `voice_examples` answer; anything but an array of strings
// counts as none.
std::vector<std::string> voice_texts(const Result<Json>& answer) {
  if (!answer || !answer->is_object()) return {};
  const auto it = answer->find("texts");
  if (it == answer->end() || !it->is_array()) return {};
  std::vector<std::string> out;
  for (const Json& t : *it) {
    if (!t.is_string()) return {};
    out.push_back(t.get<std::string>());
  }
  return out;
}

// Steps of every draft from the runtime check to the origin: the slot is
// taken without waiting and given back on every way out.
awaitable<Result<Draft>> written(const AppDriver& driver, DraftJob job) {
  const app::AppHandle& app = driver.app();
  const std::string& runtime = driver.runtime();
  const std::string& owner = driver.owner();
  const std::uint64_t generation = driver.generation();
  if (!reply_drafts::known_runtime(runtime)) co_return std::unexpected(std::string(reply_drafts::kChooseRuntimeText));
  std::optional<std::string> model;
  if (runtime == "local") {
    model = driver.model();
  } else {
    auto checked = reply_drafts::valid_model(driver.model());
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    model = std::move(*checked);
  }

  auto& state = app.state<reply_drafts::ReplyDraftState>();
  if (!state.permits.try_lock()) co_return std::unexpected(std::string(kDraftSlotTakenText));
  reply_drafts::SlotHold hold(state);
  reply_drafts::StopFlag stop = state.start_job();

  Result<Draft> outcome = std::unexpected(std::string());
  auto local = co_await reply_drafts::local_target_for(runtime, driver.local_endpoint(), model);
  if (!local) {
    outcome = std::unexpected(std::move(local.error()));
  } else {
    reply_drafts::AppDraft access(app, owner, "messages", job.peer, runtime, model, std::move(*local), stop,
                                  generation, true, true);
    if (!access.allowed() || (job.needs_messages && job.messages.empty())) {
      outcome = std::unexpected(std::string(reply_drafts::kTurnOnAccessText));
    } else {
      std::string prompt = reply_drafts::prompt("messages", job.messages, job.steer);
      auto reply = co_await access.complete(std::move(prompt));
      if (!reply) {
        outcome = std::unexpected(std::move(reply.error()));
      } else if (!access.allowed()) {
        outcome = std::unexpected(std::string(reply_drafts::kTurnOnAccessText));
      } else {
        outcome = reply_drafts::validate_steered(*reply, job.messages, job.steer);
        if (outcome && job.brief && reply_life::mentions(outcome->text, job.brief->terms)) outcome->used_my_day = true;
      }
    }
  }
  state.end_job();
  if (stop->load()) co_return std::unexpected(std::string(reply_drafts::kStoppedText));
  if (!outcome || !job.kind) co_return outcome;
  auto origin = co_await reply_drafts::generated_origin(app, owner, generation, "messages", job.peer, outcome->text,
                                                        *job.kind, job.mission);
  if (!origin) co_return std::unexpected(std::move(origin.error()));
  outcome->extra = std::move(*origin);
  co_return outcome;
}

}  // namespace

awaitable<std::vector<std::string>> AppDriver::borrowed_style(std::string peer, std::string person_id,
                                                             std::vector<Message> messages) {
  const auto own = std::count_if(messages.begin(), messages.end(), [](const Message& m) { return m.mine; });
  if (static_cast<std::size_t>(own) >= kOwnEnough) co_return std::vector<std::string>{};
  Json args = Json::object();
  args["personId"] = std::move(person_id);
  args["limit"] = kStyleTexts;
  auto saved = co_await store(std::string("voice_examples"), std::move(args));
  std::vector<std::string> texts = voice_texts(saved);
  if (texts.size() >= kStyleTexts) {
    texts.resize(kStyleTexts);
    co_return texts;
  }
  // Topped up from what the owner wrote to other people lately; any failure
  // leaves the saved examples alone.
  auto access = message_actions::access(app_, "messages", false);
  if (!access) co_return texts;
  auto owner = co_await recent_interactions::check_owner(app_, owner_);
  if (!owner) co_return texts;
  auto path = message_actions::database(app_, "messages");
  if (!path) co_return texts;
  std::function<bool(std::string_view)> keep = [](std::string_view t) { return plain_style(t); };
  auto samples = co_await message_actions::style_samples(app_, *path, peer, local_clock().now - kStyleWindow,
                                                         kStyleTexts, std::move(keep));
  if (!samples || !message_actions::live(app_, generation_, *access)) co_return texts;
  for (auto& s : *samples) {
    if (texts.size() >= kStyleTexts) break;
    texts.push_back(std::move(s));
  }
  co_return texts;
}

awaitable<Result<Draft>> AppDriver::draft_with_origin(std::string peer, std::string person_id,
                                                      std::vector<Message> messages, bool origin) {
  DraftJob job;
  for (auto& text : co_await borrowed_style(peer, person_id, messages)) job.steer.examples.push_back({std::move(text)});
  job.brief = co_await reply_life::load(app_, owner_, generation_);
  if (job.brief) job.steer.my_day = job.brief->text;
  job.steer.automatic = true;
  job.peer = std::move(peer);
  job.messages = std::move(messages);
  if (origin) job.kind = std::string("draft");
  co_return co_await written(*this, std::move(job));
}

awaitable<Result<Draft>> AppDriver::mission_draft(missions::Mission mission, std::vector<Message> messages) {
  DraftJob job;
  auto brief = co_await reply_life::load(app_, owner_, generation_);
  if (brief) job.steer.my_day = brief->text;
  for (auto& text : co_await borrowed_style(mission.peer, mission.person_id, messages)) {
    job.steer.examples.push_back({std::move(text)});
  }
  job.steer.mission = mission.block();
  job.peer = mission.peer;
  job.messages = std::move(messages);
  job.needs_messages = false;  // a new mission opens the conversation
  job.kind = std::string("mission");
  job.mission = mission.id;
  co_return co_await written(*this, std::move(job));
}

}  // namespace ostrel::auto_reply
