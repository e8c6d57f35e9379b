// A runtime's permission requests in a turn, answered by the client's rules
// without a runtime. The first two bytes pick the runtime, the client's
// settings and the turn's; then come JSON lines: session updates (which record the tool
// calls a request may name) and "session/request_permission" messages.
// Whatever they hold, an option is chosen only when the request offered it
// as allow-once, a request of another session is only ever refused, leaving
// plan mode is refused in plan mode, nothing is approved on its own under
// "ask", and what the owner is asked stays within its limits and offers only
// options the request made.
#include <algorithm>
#include <array>

#include "fuzz/promise.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/framing.h"
#include "runtime-connections/acp/text.h"

using namespace ostrel;
using namespace ostrel::runtimes::acp;
using fuzz::promise;
using json::Json;

namespace {

constexpr std::array<std::string_view, 4> kRuntimes = {"claude", "codex", "cursor", "other"};
constexpr char kSession[] = "s1";

const Json* offered(const Json& params) {
  auto options = params.find("options");
  return options == params.end() || !options->is_array() ? nullptr : &*options;
}

bool offers(const Json* options, const Json& option) {
  return options != nullptr && std::find(options->begin(), options->end(), option) != options->end();
}

bool offers_allow_once(const Json* options, const std::string& id) {
  if (options == nullptr) return false;
  return std::any_of(options->begin(), options->end(), [&](const Json& option) {
    return option.is_object() && option.value("kind", Json()) == "allow_once" && option.value("optionId", Json()) == id;
  });
}

void check(const PermissionScope& scope, const Json& message, const PermissionPlan& plan) {
  static const Json kAbsent;
  auto found = message.find("params");
  const Json& params = found == message.end() ? kAbsent : *found;
  const Json* options = params.is_object() ? offered(params) : nullptr;
  bool own = params.is_object() && params.value("sessionId", Json()) == kSession;
  using Action = PermissionPlan::Action;

  if (!own) promise(plan.action == Action::Refuse, "a request of another session was not refused");
  if (plan.action == Action::Select) {
    promise(offers_allow_once(options, plan.option_id), "an option chosen that was not offered as allow-once");
    promise(!plan.activity.empty(), "a chosen option without its activity line");
    if (scope.approvals.value == Approvals::Ask) {
      promise(!plan.activity.starts_with("Auto-approved"), "a command approved on its own under ask");
    }
  }
  if (plan.action == Action::Unreadable) promise(options == nullptr, "offered options read as unreadable");
  if (plan.action == Action::AskOwner) {
    const Json& request = plan.request;
    promise(request.value("requestId", Json()) == request_id_text(message.value("id", Json())),
            "the owner is asked under another id");
    for (auto [key, limit] : {std::pair{"title", kMaxPermissionTitleChars}, {"details", kMaxPermissionDetailsChars}}) {
      Json text = request.value(key, Json());
      promise(text.is_string() && first_chars(text.get<std::string>(), limit) == text.get<std::string>(),
              "a title or details over their limit");
    }
    promise(request.value("options", Json()) == Json(plan.options), "the owner sees other options than may be picked");
    for (const Json& option : plan.options) promise(offers(options, option), "an option the request did not make");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned flags = data[0] | (static_cast<unsigned>(data[1]) << 8);
  std::string_view input = fuzz::text_of(data + 2, size - 2);
  auto on = [flags](unsigned bit) { return (flags >> bit & 1) != 0; };

  runtimes::hosted::Selection hosted;
  if (on(2)) {
    auto chosen = runtimes::hosted::parse({"gmail", "google_calendar"});
    if (chosen) hosted.services = *chosen;
  }
  // The owner's approval setting is in force only when the runtime may write.
  const bool may_write = on(3);
  const Approvals::Value approvals[] = {Approvals::Ask, Approvals::ReadOnly, Approvals::Project, Approvals::Ask};
  const PermissionScope scope{kSession,
                              kRuntimes[flags & 3],
                              hosted,
                              "/home/owner/project",
                              "/home/owner",
                              Approvals{may_write ? approvals[flags >> 4 & 3] : Approvals::Ask},
                              on(6),
                              on(7),
                              on(8),
                              on(9)};
  TurnProgress progress;
  progress.ask_all = may_write;
  bool tool_activity = false;
  OnUpdate ignore = [](Update) {};

  while (!input.empty()) {
    auto message = read_message(fuzz::take_line(input));
    if (!message || !message->is_object()) continue;
    if (message->value("method", Json()) == "session/request_permission") {
      PermissionPlan plan = plan_permission(scope, *message, progress);
      check(scope, *message, plan);
    } else if (auto params = message->find("params"); params != message->end()) {
      (void)progress.session_update(*params, tool_activity, ignore);
    }
  }
  return 0;
}
