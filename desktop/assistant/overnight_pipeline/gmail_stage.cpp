// The Gmail stage: the owner's recent mail from the account's Gmail tool,
// each message judged by the local model, and one checkpoint with the new
// cursor, the newest message date seen. Nothing is saved before that final
// checkpoint, so a stop in the middle leaves the stored cursor as it was.
#include <algorithm>

#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/run.h"
#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::pipeline {

namespace {

constexpr char kQuery[] = "newer_than:2d -category:promotions -category:social";
constexpr int kMaxResults = 20;
constexpr std::size_t kMaxEmails = 20;
constexpr std::size_t kMaxSnippetChars = 600;

struct Email {
  std::string id;
  std::string from;
  std::string subject;
  std::string snippet;
  std::string date;
};

// The value that carries the mail list under "messages", or null.
json::Json payload(const json::Json& result) {
  if (const json::Json* structured = text::member(result, "structuredContent")) {
    const json::Json* messages = text::member(*structured, "messages");
    if (messages != nullptr && messages->is_array()) return *structured;
  }
  if (const json::Json* content = text::member(result, "content"); content != nullptr && content->is_array()) {
    for (const auto& part : *content) {
      if (auto found = content_messages(part)) return std::move(*found);
    }
  }
  return nullptr;
}

std::vector<Email> emails(const json::Json& carrier) {
  std::vector<Email> out;
  const json::Json* messages = text::member(carrier, "messages");
  if (messages == nullptr || !messages->is_array()) return out;
  for (const auto& entry : *messages) {
    auto id = text::member_text(entry, "id");
    if (!id) continue;
    out.push_back(Email{*id, text::member_text(entry, "from").value_or(""),
                        text::member_text(entry, "subject").value_or(""),
                        text::first_chars(text::member_text(entry, "snippet").value_or(""), kMaxSnippetChars),
                        text::member_text(entry, "date").value_or("")});
  }
  return out;
}

}  // namespace

std::optional<std::string> sender_name(std::string_view from) {
  std::string_view name = text::trim(from.substr(0, from.find('<')));
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  if (name.empty() || name.find('@') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

Awaitable<StopReason> Run::gmail(std::optional<std::string> cursor) {
  json::Json arguments = {{"query", kQuery}, {"max_results", kMaxResults}};
  if (cursor) arguments["after"] = *cursor;
  auto result = co_await host_.gmail(std::move(arguments));
  const json::Json* failed = result ? text::member(*result, "isError") : nullptr;
  if (!result || (failed != nullptr && failed->is_boolean() && failed->get<bool>())) {
    co_await note("gmail", kSourceUnavailable);
    co_return std::nullopt;
  }
  const std::vector<Email> mail = emails(payload(*result));
  std::optional<std::int64_t> newest = cursor ? parse_rfc3339(*cursor) : std::nullopt;
  const std::int64_t now = host_.now();

  std::vector<json::Json> items;
  for (std::size_t i = 0; i < mail.size() && i < kMaxEmails; ++i) {
    const Email& email = mail[i];
    if (host_.cancelled()) co_return kCancelled;
    std::string prompt = model::email_prompt(email.from, email.subject, email.snippet, day_);
    auto verdict = co_await triage(std::move(prompt));
    if (verdict.stop) co_return verdict.stop;

    const auto date = parse_rfc3339(email.date);
    // A mail's date is the sender's word: the item keeps a time the store
    // accepts, and the cursor never passes the stage's now.
    const std::int64_t at = date ? clamp_at(*date, now) : now;
    const std::string key = short_hash({"gmail", email.id});
    const auto person = sender_name(email.from);
    if (verdict.answer) {
      items.push_back(triage_item("gmail", "email", key, at, person, *verdict.answer));
    } else {
      items.push_back(item("gmail", "email", key, "keep", "Email: " + email.subject, at, person, json::Json::object()));
    }
    if (date && (!newest || *date > *newest)) newest = date;
  }
  add("emails", items.size());
  std::optional<std::string> next;
  if (newest) next = rfc3339(std::min(*newest, now));
  auto saved = co_await checkpoint("gmail", std::move(items), std::move(next), std::nullopt);
  if (!saved) co_return kStorage;
  co_return std::nullopt;
}

}  // namespace ostrel::overnight::pipeline
