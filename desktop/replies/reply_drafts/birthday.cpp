#include "desktop/replies/reply_drafts/birthday.h"

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/offline_edit_queue.h"
#include "desktop/replies/reply_drafts/app_draft.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "desktop/replies/reply_drafts/text_rules.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "desktop/sign_in/account_pages.h"

namespace ostrel::reply_drafts {
namespace asio = boost::asio;
using json::Json;

namespace {

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json& member(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace

asio::awaitable<Outcome<Draft>> draft_birthday_with(DraftDriver& driver, std::optional<std::string> source,
                                                    Birthday birthday, Steer steer) {
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  std::vector<Message> messages;
  if (source) {
    auto read = co_await driver.read_thread();
    if (!read) co_return std::unexpected(std::move(read.error()));
    messages = bound(std::move(*read));
  }
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  auto reply = co_await driver.complete(birthday_prompt(source, messages, birthday, steer));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  auto draft = validate_steered(*reply, messages, steer);
  if (!draft) co_return draft;
  if (text::chars(draft->text) > kMaxBirthdayDraftChars) co_return std::unexpected(std::string(kBirthdayTooLongText));
  co_return draft;
}

asio::awaitable<Outcome<Json>> draft_birthday_message(app::AppHandle app, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  const bool automatic = args.optional_flag("background").value_or(false);
  if (automatic && automations_paused(app)) co_return std::unexpected(std::string(kPausedText));

  auto given_source = args.optional_text("source");
  auto given_peer = args.optional_text("peer");
  if (given_source && given_source->empty()) given_source.reset();
  if (given_peer && given_peer->empty()) given_peer.reset();
  std::optional<std::string> source;
  std::string peer;
  if (given_source.has_value() != given_peer.has_value()) co_return std::unexpected(std::string(kChooseConversationText));
  if (given_source) {
    auto canonical = local_source(*given_source);
    if (!canonical) co_return std::unexpected(std::move(canonical.error()));
    if (!valid_peer(*given_peer)) co_return std::unexpected(std::string(kChooseConversationText));
    if (!readable(app, owner, *canonical)) co_return std::unexpected(std::string(kTurnOnAccessText));
    source = std::move(*canonical);
    peer = *given_peer;
  }
  auto steer = Steer::make(args.optional_text("intent"), args.optional_text("currentDraft"),
                           args.optional_text("instruction"));
  if (!steer) co_return std::unexpected(std::move(steer.error()));
  const std::string runtime = args.text("runtimeId");
  std::optional<std::string> model;
  if (runtime == "local") {
    model = args.optional_text("model");
    if (model && model->empty()) model.reset();
  } else if (known_runtime(runtime)) {
    auto checked = valid_model(args.optional_text("model"));
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    model = std::move(*checked);
  } else {
    co_return std::unexpected(std::string(kChooseRuntimeText));
  }
  auto parsed = uuid::parse(args.text("personId"));
  if (!parsed) co_return std::unexpected(std::string(kChooseContactText));
  const std::string person_id = uuid::hyphenated(*parsed);
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));

  Json person;
  auto detail = co_await ostrel_account::read_contact_detail(app, person_id);
  if (detail) {
    const Json& data = member(*detail, "data");
    if (text_of(*detail, "owner") != owner || text_of(data, "owner_id") != owner) {
      co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
    }
    person = member(data, "person");
  } else if (detail.error() == ostrel_account::kAccountChangedText) {
    co_return std::unexpected(std::move(detail.error()));
  } else {
    auto cached = co_await offline_edits::cached_contact(app, *generation, owner, person_id);
    if (!cached) co_return std::unexpected(std::string(kContactUnreadableText));
    person = member(*cached, "person");
  }
  if (text_of(person, "id") != person_id || ostrel_account::account_generation(app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  std::optional<std::uint32_t> age;
  if (args.has("age") && args.at("age").is_number_unsigned()) age = args.at("age").get<std::uint32_t>();
  auto birthday = Birthday::make(text_of(person, "name").value_or(""), text_of(person, "relationship"),
                                 text_of(person, "notes"), static_cast<std::uint32_t>(args.uint64("days")), age);
  if (!birthday) co_return std::unexpected(std::move(birthday.error()));

  auto& state = app.state<ReplyDraftState>();
  if (!state.permits.try_lock()) co_return std::unexpected(std::string(kSlotTakenText));
  SlotHold hold(state);
  StopFlag stop = state.start_job();
  Outcome<Draft> outcome = std::unexpected(std::string());
  auto local = co_await local_target_for(runtime, args.optional_text("localEndpoint"), model);
  if (!local) outcome = std::unexpected(std::move(local.error()));
  if (local) {
    AppDraft driver(app, owner, source.value_or(""), peer, runtime, model, std::move(*local), stop, *generation,
                    automatic, true);
    outcome = co_await draft_birthday_with(driver, source, *birthday, *steer);
  }
  state.end_job();
  if (stop->load() && ostrel_account::account_generation(app) == *generation) {
    co_return std::unexpected(std::string(kStoppedText));
  }
  if (automatic && automations_paused(app)) co_return std::unexpected(std::string(kPausedText));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  Json origin = nullptr;
  if (source) {
    auto issued = co_await generated_origin(app, owner, *generation, *source, peer, outcome->text, "birthday",
                                            std::nullopt);
    if (!issued) co_return std::unexpected(std::move(issued.error()));
    origin = *issued;
  }
  co_return Json{{"owner", owner},
                 {"personId", person_id},
                 {"draft", outcome->text},
                 {"summary", outcome->summary},
                 {"model", outcome->model ? Json(*outcome->model) : Json(nullptr)},
                 {"origin", origin},
                 {"channel", source.has_value()},
                 {"saved", false}};
}

}  // namespace ostrel::reply_drafts
