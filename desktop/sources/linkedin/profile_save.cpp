#include "desktop/sources/linkedin/profile_save.h"

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/tool_calls.h"
#include "desktop/shell/linkedin_profile_key.h"
#include "desktop/sources/linkedin/export_text.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/linkedin/replica.h"

namespace ostrel::linkedin {

namespace {

using json::Json;
using Failure = std::unexpected<std::string>;

constexpr char kMiddleDot[] = " \u00B7 ";

const Json& member(const Json& object, const char* name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

bool blank(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

// The request id stored under `key`, or a fresh one.
std::expected<std::string, std::string> request_id(const Json& body, const char* key) {
  if (const Json& stored = member(body, key); stored.is_string()) return stored.get<std::string>();
  auto made = uuid::random();
  if (!made) return Failure(made.error());
  return uuid::hyphenated(*made);
}

bool moved(const app::AppHandle& app, std::uint64_t generation) {
  return ostrel_account::account_generation(app) != generation;
}

}  // namespace

std::optional<Json> receipt_data(const Json& result) {
  if (const Json& structured = member(result, "structuredContent"); structured.is_object()) return structured;
  const Json& content = member(result, "content");
  if (!content.is_array()) return std::nullopt;
  for (const Json& item : content) {
    const Json& text = member(item, "text");
    if (!text.is_string()) continue;
    if (auto parsed = json::parse_strict(text.get_ref<const std::string&>())) return std::move(*parsed);
  }
  return std::nullopt;
}

bool tool_ok(const Json& result) {
  const Json data = receipt_data(result).value_or(Json());
  if (member(result, "isError") == Json(true)) return false;
  if (!member(data, "error").is_null()) return false;
  return member(data, "verified") != Json(false);
}

std::expected<CreatedPerson, std::string> created_person(const Json& result) {
  auto data = receipt_data(result);
  if (!data) return Failure(kNotConfirmedText);
  if (member(result, "isError") == Json(true) || member(*data, "verified") == Json(false) ||
      !member(*data, "error").is_null()) {
    return Failure(ostrel_data::tool_failure(*data));
  }
  const Json& nested = member(member(*data, "person"), "id");
  const Json& flat = member(*data, "person_id");
  const Json& id = nested.is_string() ? nested : flat;
  if (!id.is_string() || !uuid::parse(id.get_ref<const std::string&>())) return Failure(kNotConfirmedText);
  CreatedPerson person{id.get<std::string>(), false};
  if (member(*data, "duplicate") == Json(true)) {
    person.duplicate = true;
  } else if (const Json& created = member(*data, "created"); created.is_boolean()) {
    person.duplicate = !created.get<bool>();
  }
  return person;
}

WorkPatch work_patch(const Work& work, const std::optional<Work>& known, bool overwrite) {
  WorkPatch patch;
  for (auto field : {&Work::company, &Work::occupation}) {
    const std::optional<std::string>& value = work.*field;
    if (blank(value)) continue;
    if (overwrite) {
      patch.to_write.*field = value;
    } else if (!known) {
      patch.to_note.*field = value;
    } else if (blank((*known).*field)) {
      patch.to_write.*field = value;
    } else if (lower(clean(*((*known).*field))) == lower(clean(*value))) {
      continue;
    } else {
      patch.to_note.*field = value;
    }
  }
  return patch;
}

void work_args(Json& arguments, const Work& work) {
  if (work.company) arguments["company"] = *work.company;
  if (work.occupation) arguments["occupation"] = *work.occupation;
}

std::optional<std::string> account_note(const std::optional<std::string>& occupation,
                                        const std::optional<std::string>& company,
                                        const std::vector<std::string>& note_lines,
                                        const std::optional<std::string>& connected_on) {
  std::vector<std::string> lines;
  const bool has_title = occupation && !occupation->empty();
  const bool has_company = company && !company->empty();
  if (has_title && has_company) {
    lines.push_back(*occupation + " at " + *company);
  } else if (has_title) {
    lines.push_back(*occupation);
  } else if (has_company) {
    lines.push_back(*company);
  }
  for (const std::string& line : note_lines) {
    if (!line.empty()) lines.push_back(line);
  }
  if (connected_on) lines.push_back("Connected on LinkedIn on " + *connected_on);
  if (lines.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += kMiddleDot;
    joined += lines[i];
  }
  return clip(joined, kMaxNoteChars);
}

boost::asio::awaitable<std::expected<SavedProfile, std::string>> save_profile(app::AppHandle app, SaveRequest request,
                                                                              std::string owner,
                                                                              std::uint64_t generation) {
  const std::string key = request.profile_key;
  const std::optional<std::string> none;
  auto put = [&](const Json& body, const std::optional<std::string>& person,
                 const std::optional<std::string>& account) -> boost::asio::awaitable<std::expected<Json, std::string>> {
    Json args{{"profileKey", key}, {"body", body}};
    if (person) args["personId"] = *person;
    if (account) args["accountId"] = *account;
    co_return co_await replica(app, owner, generation, "put", std::move(args));
  };

  // 1–2: the stored link and the body it carries, with the new profile.
  Json get_args{{"profileKey", key}};
  auto stored = co_await replica(app, owner, generation, "get", std::move(get_args));
  if (!stored) co_return Failure(stored.error());
  const Json link = member(*stored, "link");
  Json body = member(link, "body").is_object() ? member(link, "body") : Json::object();
  if (request.profile.is_object()) {
    for (const auto& [name, value] : request.profile.items()) body[name] = value;
  }
  Work note_work = request.work;

  // 4: the person.
  SavedProfile saved;
  if (const Json& linked = member(link, "personId"); linked.is_string()) {
    saved.person_id = linked.get<std::string>();
  } else if (const auto* person = std::get_if<PersonTarget>(&request.target)) {
    saved.person_id = person->person_id;
  } else {
    const auto& create = std::get<CreateTarget>(request.target);
    auto id = request_id(body, "createOp");
    if (!id) co_return Failure(id.error());
    body["createOp"] = *id;
    if (auto written = co_await put(body, none, none); !written) co_return Failure(written.error());
    Json arguments{{"name", create.name}, {"request_id", *id}};
    if (create.email) arguments["email"] = *create.email;
    work_args(arguments, request.work);
    auto reply = co_await ostrel_data::mcp(std::move(arguments), app, owner, *id, "create_person");
    if (!reply) co_return Failure(reply.error());
    auto made = created_person(*reply);
    if (!made) co_return Failure(made.error());
    if (!made->duplicate && member(receipt_data(*reply).value_or(Json()), "changed").is_object()) note_work = Work{};
    body.erase("createOp");
    saved.person_id = made->person_id;
    if (auto written = co_await put(body, saved.person_id, none); !written) co_return Failure(written.error());
    saved.created = !made->duplicate;
    saved.existing_by_name = made->duplicate;
  }

  // 5.
  if (moved(app, generation)) co_return Failure(ostrel_account::kAccountChangedText);

  // 6: the work, unless the save created the contact with it.
  if (!saved.created) {
    WorkPatch patch = work_patch(request.work, saved.existing_by_name ? std::nullopt : request.existing_work,
                                 saved.existing_by_name ? false : request.overwrite_work);
    note_work = patch.to_note;
    if (patch.to_write.company || patch.to_write.occupation) {
      auto id = request_id(body, "workOp");
      if (!id) co_return Failure(id.error());
      body["workOp"] = *id;
      if (auto written = co_await put(body, none, none); !written) co_return Failure(written.error());
      Json arguments{{"person_id", saved.person_id}, {"request_id", *id}};
      work_args(arguments, patch.to_write);
      auto reply = co_await ostrel_data::mcp(std::move(arguments), app, owner, *id, "update_person");
      const bool written = reply && tool_ok(*reply);
      body.erase("workOp");
      if (!written) {
        for (auto field : {&Work::company, &Work::occupation}) {
          if (blank(note_work.*field)) note_work.*field = patch.to_write.*field;
        }
      }
      if (moved(app, generation)) co_return Failure(ostrel_account::kAccountChangedText);
    }
  }

  // 7: the account.
  auto note = account_note(note_work.occupation, note_work.company, request.note_lines, request.connected_on);
  auto id = request_id(body, "accountOp");
  if (!id) co_return Failure(id.error());
  body["accountOp"] = *id;
  body["pendingPersonId"] = saved.person_id;
  if (auto written = co_await put(body, none, none); !written) co_return Failure(written.error());
  const std::size_t slash = key.find('/');
  const std::string handle = slash == std::string::npos ? key : key.substr(slash + 1);
  std::optional<std::string> account_id = request.account_id;
  if (member(link, "personId") == Json(saved.person_id) && member(link, "accountId").is_string()) {
    account_id = member(link, "accountId").get<std::string>();
  }
  Json arguments{{"person_id", saved.person_id}, {"platform", "linkedin"}, {"kind", "personal"},
                 {"handle", handle},            {"url", profile_url(key)},  {"request_id", *id}};
  if (note) arguments["notes"] = *note;
  if (account_id) arguments["account_id"] = *account_id;
  auto reply = co_await ostrel_data::mcp(std::move(arguments), app, owner, *id, "set_person_account");
  if (!reply) co_return Failure(reply.error());
  const ReceiptCheck& check = app.state<LinkedInState>().confirm_receipt;
  if (!check) co_return Failure(kNoReceiptCheckText);
  auto confirmed = check(*reply, "save", "linkedin", handle, account_id);
  if (!confirmed) co_return Failure(confirmed.error());
  saved.account_id = member(member(*confirmed, "account"), "id").get<std::string>();
  body.erase("accountOp");
  body.erase("pendingPersonId");
  const std::optional<std::string> person(saved.person_id), account(saved.account_id);
  if (auto written = co_await put(body, person, account); !written) co_return Failure(written.error());
  saved.work_saved = !note_work.company && !note_work.occupation;
  co_return saved;
}

}  // namespace ostrel::linkedin
