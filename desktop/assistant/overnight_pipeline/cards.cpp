#include "desktop/assistant/overnight_pipeline/cards.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/crypto.h"
#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/model.h"
#include "desktop/assistant/overnight_pipeline/redact.h"
#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::cards {

namespace {

using std::chrono::sys_days;

constexpr std::string_view kReplyOwed = "reply_owed";
constexpr std::string_view kBirthday = "birthday";
constexpr std::string_view kDeadline = "upcoming_deadline";
constexpr std::string_view kFollowUp = "follow_up";
constexpr std::string_view kReconnect = "reconnect";
constexpr std::array<std::string_view, 5> kKindOrder = {kReplyOwed, kBirthday, kDeadline, kFollowUp, kReconnect};

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kHour = 3'600;
constexpr std::int64_t kReplyWindow = 7 * kDay;
constexpr std::size_t kIdChars = 24;
constexpr std::size_t kMaxTitleChars = 160;
constexpr std::size_t kMaxReasonChars = 400;
constexpr std::size_t kMaxQuestionChars = 1000;
constexpr std::size_t kMaxShortChars = 80;
constexpr double kReconnectDays = 30.0;
constexpr std::int64_t kReconnectCap = 180;

constexpr std::string_view kDeadlineWords[] = {"deadline", "due",   "submit", "submission", "exam",    "renew",
                                               "renewal",  "expires", "expiry", "pay ",     "payment", "tax"};

std::size_t kind_rank(std::string_view kind) {
  return static_cast<std::size_t>(std::find(kKindOrder.begin(), kKindOrder.end(), kind) - kKindOrder.begin());
}

std::string label(std::string_view source) {
  if (source == "messages") return "iMessage";
  if (source == "whatsapp") return "WhatsApp";
  if (source == "instagram") return "Instagram";
  if (source == "gmail") return "Gmail";
  return "Ostrel";
}

json::Json chat(std::string question) { return json::Json{{"type", "chat"}, {"question", std::move(question)}}; }

std::optional<std::int64_t> int_member(const json::Json& object, std::string_view key) {
  const json::Json* value = text::member(object, key);
  return value == nullptr ? std::nullopt : pipeline::json_int(*value);
}

std::int64_t saturate(__int128 value) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::clamp<__int128>(value, lo, hi));
}

void from_thread(const json::Json& thread, std::int64_t now, std::vector<Candidate>& out) {
  auto thread_id = text::member_text(thread, "threadId");
  auto source = text::member_text(thread, "source");
  auto received = int_member(thread, "receivedAt");
  if (!thread_id || !source || !received) return;
  const __int128 age = static_cast<__int128>(now) - *received;
  if (age > kReplyWindow) return;
  if (*source != "messages" && *source != "whatsapp" && *source != "instagram") return;

  std::string name(text::trim(text::member_text(thread, "name").value_or("")));
  if (name.empty()) name = "a contact";
  const auto draft = text::member_text(thread, "draft");
  const bool ready = draft && !text::trim(*draft).empty();

  std::string phrase;
  if (age < kDay) {
    const std::int64_t hours = std::max<std::int64_t>(1, saturate(std::max<__int128>(age, 0) / kHour));
    phrase = std::to_string(hours) + " h ago";
  } else {
    phrase = std::to_string(saturate(age / kDay)) + " d ago";
  }
  Candidate c;
  c.key = *thread_id;
  c.title = "Reply to " + name;
  c.reason = label(*source) + " \u00B7 received " + phrase + (ready ? " \u00B7 draft ready" : "");
  c.person = text::lower(name);
  c.action = json::Json{{"type", "reply_draft"}, {"source", *source}, {"threadId", *thread_id}};
  c.kind = kReplyOwed;
  c.score = saturate(60 + (ready ? 5 : 0) - static_cast<__int128>(4) * (age / kDay));
  out.push_back(std::move(c));
}

bool has_deadline_word(std::string_view probe) {
  return std::any_of(std::begin(kDeadlineWords), std::end(kDeadlineWords),
                     [&](std::string_view word) { return probe.find(word) != std::string_view::npos; });
}

void from_event(const std::string& key, const std::string& summary, std::int64_t days, const std::string& deadline,
                std::vector<Candidate>& out) {
  const std::size_t cut = summary.find(" \u00B7 ");
  const std::string headline(text::trim(std::string_view(summary).substr(0, cut)));
  const std::string probe = " " + text::lower(headline) + " ";
  const std::string at = when(days, deadline);
  Candidate c;
  c.key = key;
  if ((probe.find("birthday") != std::string::npos || probe.find("bday") != std::string::npos) && days >= 0 &&
      days <= 2) {
    c.kind = kBirthday;
    c.title = "Birthday " + at + ": " + headline;
    c.reason = "Calendar \u00B7 " + summary;
    c.action = chat(headline + " is " + at +
                    ". Help me write a warm birthday message in my own voice for me to review. Do not send anything.");
    c.score = 58 - 10 * days;
  } else if (has_deadline_word(probe) && days >= 0 && days <= 3) {
    c.kind = kDeadline;
    c.title = "Due " + at + ": " + headline;
    c.reason = "Calendar \u00B7 " + summary;
    c.action = json::Json{{"type", "calendar"}, {"eventId", key}, {"date", deadline}};
    c.score = 56 - 8 * days;
  } else {
    return;
  }
  out.push_back(std::move(c));
}

void from_item(const json::Json& entry, std::chrono::year_month_day today, std::int64_t now,
               std::vector<Candidate>& out) {
  if (text::member_text(entry, "verdict") != "keep") return;
  const std::string summary = text::member_text(entry, "summary").value_or("");
  const std::string key = text::member_text(entry, "key").value_or("");
  const std::string kind = text::member_text(entry, "kind").value_or("");
  const std::string source = text::member_text(entry, "source").value_or("");
  const auto person = text::member_text(entry, "person");
  const json::Json* flags = text::member(entry, "flags");
  const json::Json no_flags = json::Json::object();
  if (flags == nullptr) flags = &no_flags;
  const auto deadline = text::member_text(*flags, "deadline");
  std::optional<std::int64_t> days;
  if (deadline) {
    if (auto date = model::parse_day(*deadline)) days = (sys_days(*date) - sys_days(today)).count();
  }

  if (kind == "event") {
    if (days) from_event(key, summary, *days, *deadline, out);
    return;
  }
  Candidate c;
  c.key = key;
  if (person) c.person = text::lower(*person);
  if (days && *days >= 0 && *days <= 7) {
    c.kind = kDeadline;
    c.title = "Due " + when(*days, *deadline) + ": " + redact::line(summary, kMaxShortChars);
    c.reason = label(source) + " \u00B7 mentioned overnight";
    c.action = chat("Help me prepare for this, due " + *deadline + ": " + summary +
                    ". Suggest next steps and draft anything for me to review. Do not send anything.");
    c.score = 50 - 5 * *days;
  } else if (const json::Json* follow = text::member(*flags, "followUp");
             follow != nullptr && follow->is_boolean() && follow->get<bool>() && (kind == "email" || kind == "thread")) {
    c.kind = kFollowUp;
    c.title = "Follow up with " + person.value_or("this");
    c.reason = label(source) + " \u00B7 " + summary;
    c.action = chat("Help me follow up on this: " + summary +
                    ". Draft something in my voice for me to review. Do not send anything.");
    const std::int64_t at = int_member(entry, "at").value_or(0);
    const __int128 recent = std::clamp<__int128>(static_cast<__int128>(at) - now + kDay, 0, kDay);
    c.score = 35 + static_cast<std::int64_t>(recent / 8640);
  } else {
    return;
  }
  out.push_back(std::move(c));
}

void from_person(const json::Json& person, std::vector<Candidate>& out) {
  const std::string name(text::trim(text::member_text(person, "name").value_or("")));
  if (name.empty()) return;
  const json::Json* last = text::member(person, "last_interaction_days");
  if (last == nullptr || !last->is_number()) return;
  const double value = last->get<double>();
  if (!std::isfinite(value) || value < kReconnectDays) return;
  const double floored = std::floor(value);
  const std::int64_t days = floored >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                              : static_cast<std::int64_t>(floored);
  const std::string count = std::to_string(days);
  Candidate c;
  c.key = text::member_text(person, "person_id").value_or(name);
  c.person = text::lower(name);
  c.title = "Reconnect with " + name;
  c.reason = "People \u00B7 last recorded interaction " + count + " days ago. You may have spoken since.";
  c.action = chat("Help me plan a thoughtful check-in with " + name + ". The last recorded interaction was " + count +
                  " days ago; that does not establish that we have not spoken since. Suggest an approach or draft "
                  "for me to review; do not send anything.");
  c.kind = kReconnect;
  c.score = 20 + std::min(days, kReconnectCap) / 10;
  out.push_back(std::move(c));
}

json::Json shaped(const Candidate& c) {
  json::Json action = c.action;
  if (auto question = text::member_text(action, "question")) {
    action["question"] = redact::line(*question, kMaxQuestionChars);
  }
  return json::Json{{"id", id(c.kind, c.key)},
                    {"kind", std::string(c.kind)},
                    {"title", redact::line(c.title, kMaxTitleChars)},
                    {"reason", redact::line(c.reason, kMaxReasonChars)},
                    {"action", std::move(action)},
                    {"state", "ready"},
                    {"score", c.score}};
}

}  // namespace

std::vector<Candidate> candidates(const std::vector<json::Json>& items, const std::vector<json::Json>& threads,
                                  const std::vector<json::Json>& people, std::chrono::year_month_day today,
                                  std::int64_t now) {
  std::vector<Candidate> out;
  for (const auto& thread : threads) from_thread(thread, now, out);
  for (const auto& entry : items) from_item(entry, today, now, out);
  for (const auto& person : people) from_person(person, out);
  return out;
}

std::vector<json::Json> build(const std::vector<json::Json>& items, const std::vector<json::Json>& threads,
                              const std::vector<json::Json>& people, std::chrono::year_month_day today,
                              std::int64_t now) {
  std::vector<Candidate> all = candidates(items, threads, people, today, now);
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (kind_rank(a.kind) != kind_rank(b.kind)) return kind_rank(a.kind) < kind_rank(b.kind);
    return a.key < b.key;
  });

  struct Lead {
    std::string_view kind;
    std::int64_t score;
  };
  std::vector<Lead> leads;
  for (std::string_view kind : kKindOrder) {
    auto first = std::find_if(all.begin(), all.end(), [&](const Candidate& c) { return c.kind == kind; });
    if (first != all.end()) leads.push_back({kind, first->score});
  }
  std::stable_sort(leads.begin(), leads.end(), [](const Lead& a, const Lead& b) { return a.score > b.score; });

  std::vector<Candidate> chosen;
  auto offer = [&](const Candidate& c) {
    if (chosen.size() >= kMaxCards) return false;
    for (const auto& held : chosen) {
      if (held.kind == c.kind && held.key == c.key) return false;
      if (c.person && held.person && *held.person == *c.person) return false;
    }
    chosen.push_back(c);
    return true;
  };
  for (const auto& lead : leads) {
    for (const auto& c : all) {
      if (c.kind == lead.kind && offer(c)) break;
    }
  }
  for (const auto& c : all) offer(c);
  std::stable_sort(chosen.begin(), chosen.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  std::vector<json::Json> cards;
  for (const auto& c : chosen) cards.push_back(shaped(c));
  return cards;
}

std::string when(std::int64_t days, std::string_view date) {
  if (days == 0) return "today";
  if (days == 1) return "tomorrow";
  return "on " + std::string(date);
}

std::string id(std::string_view kind, std::string_view key) {
  std::string joined(kind);
  joined += '\0';
  joined += key;
  return crypto::sha256_hex(joined).substr(0, kIdChars);
}

json::Json for_sync(const json::Json& card) {
  json::Json out = json::Json::object();
  for (const char* key : {"id", "kind", "title", "reason", "state"}) {
    const json::Json* value = text::member(card, key);
    out[key] = value == nullptr ? json::Json(nullptr) : *value;
  }
  return out;
}

}  // namespace ostrel::overnight::cards
