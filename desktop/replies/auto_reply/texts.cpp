#include "desktop/replies/auto_reply/texts.h"

#include <algorithm>

#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::auto_reply {
namespace {

std::string trimmed(std::string_view text) {
  return local_messages::trim(std::string_view(local_messages::repair_utf8(text)));
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::string first_name(std::string_view name) {
  const std::string t = trimmed(name);
  if (t.empty()) return "them";
  return first_chars(t, 60);
}

std::string hold_reason(const std::vector<std::string>& reasons, const std::optional<std::string>& note) {
  std::string out;
  for (const auto& r : reasons) {
    if (!out.empty()) out += kReasonJoin;
    out += r;
  }
  if (note) {
    out += kReasonJoin;
    out += "Second check: ";
    out += *note;
  }
  return first_chars(out, 200);
}

NotificationText countdown_text(std::string_view name, std::int64_t due_at, std::int64_t now) {
  const std::int64_t left = due_at - now;
  std::int64_t minutes = left > 0 ? (left + 59) / 60 : 0;
  minutes = std::max<std::int64_t>(1, minutes);
  std::string delay = "in ";
  if (minutes < 60) {
    delay += std::to_string(minutes) + " min";
  } else {
    delay += std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
  }
  return {"Ostrel will reply to " + first_name(name) + " " + delay, kCountdownBody};
}

NotificationText needs_you_text(std::string_view name, const std::vector<std::string>& reasons) {
  NotificationText t;
  t.title = "Ostrel drafted a reply to " + first_name(name) + kReasonJoin + "needs you";
  for (std::size_t i = 0; i < reasons.size() && i < 2; ++i) {
    if (i > 0) t.body += kReasonJoin;
    t.body += reasons[i];
  }
  t.body += t.body.empty() ? "Review it before it goes out." : ". Review it before it goes out.";
  return t;
}

std::string with_signature(std::string_view text, bool signature) {
  std::string out = trimmed(text);
  if (signature) {
    out += '\n';
    out += kSignatureLine;
  }
  return out;
}

bool candidate(const Owed& owed, const Snapshot& snapshot) {
  if (owed.snoozed) return false;
  if (!snapshot.allowed(owed.person_id)) return false;
  if (ineligible(owed.source, owed.person_id, owed.peer)) return false;
  if (snapshot.mission_for(owed.thread_id) != nullptr) return false;
  return std::find(snapshot.managed_threads.begin(), snapshot.managed_threads.end(), owed.thread_id) ==
         snapshot.managed_threads.end();
}

}  // namespace ostrel::auto_reply
