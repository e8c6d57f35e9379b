#include "desktop/replies/reply_drafts/validation.h"

#include <algorithm>
#include <set>

#include "core/ascii.h"
#include "desktop/sources/messages/links.h"
#include "desktop/replies/reply_drafts/text_rules.h"

namespace ostrel::reply_drafts {
namespace {

struct Head {
  std::optional<std::string> summary;
  std::optional<std::string> confidence;
  std::optional<std::string> my_day;
  std::optional<std::string> mission;
};

Head read_head(std::string_view head) {
  Head out;
  auto take = [](std::optional<std::string>& slot, std::string_view line, std::string_view key) {
    if (!slot && line.starts_with(key)) slot = std::string(line.substr(key.size()));
  };
  for (std::size_t start = 0; start <= head.size();) {
    auto end = head.find('\n', start);
    std::string_view raw = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = text::trim(raw);
    take(out.summary, line, "SUMMARY:");
    take(out.confidence, line, "CONFIDENCE:");
    take(out.my_day, line, "MY_DAY:");
    take(out.mission, line, "MISSION:");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Trims white space, then straight and typographic double quotes at either
// end, then white space again.
std::string unquoted(std::string_view value) {
  std::string t = text::trim(value);
  std::string_view v = t;
  for (bool again = true; again;) {
    again = false;
    for (std::string_view q : {"\"", "\u201C", "\u201D"}) {
      if (v.starts_with(q)) {
        v.remove_prefix(q.size());
        again = true;
      }
      if (v.ends_with(q)) {
        v.remove_suffix(q.size());
        again = true;
      }
    }
  }
  return text::trim(v);
}

}  // namespace

Outcome<Draft> validate_steered(const ModelReply& reply, const std::vector<Message>& messages, const Steer& steer) {
  if (reply.used_tool) return std::unexpected(std::string(kToolDraftText));
  const std::string answer = text::unix_lines(text::trim(reply.text));

  std::string body;
  Head head;
  bool high = false, day_used = true;
  if (auto at = answer.find("DRAFT:"); at != std::string::npos) {
    head = read_head(std::string_view(answer).substr(0, at));
    body = answer.substr(at + 6);
    if (head.confidence) high = ascii_lower(text::trim(*head.confidence)) == "high";
    if (head.my_day) day_used = ascii_lower(text::trim(*head.my_day)) != "unused";
    if (head.mission) head.mission = text::first_chars(text::trim(*head.mission), kMaxMissionChars);
  } else {
    std::string_view rest = answer;
    while (rest.starts_with("SUMMARY:")) rest.remove_prefix(8);
    body = std::string(rest);
    head = Head{};
  }

  std::string summary;
  if (head.summary) {
    summary = unquoted(*head.summary);
    if (text::chars(summary) > kMaxSummaryChars || text::has_control(summary, false) || !links(summary).empty()) {
      summary.clear();
    }
  }

  std::string draft = unquoted(body);
  if (draft.empty()) return std::unexpected(std::string(kEmptyDraftText));
  if (text::chars(draft) > kMaxDraftChars) return std::unexpected(std::string(kLongDraftText));
  for (std::string_view mark : {"```", "<<<", ">>>", "SUMMARY:", "CONFIDENCE:", "MY_DAY:", "MISSION:"}) {
    if (draft.find(mark) != std::string::npos) return std::unexpected(std::string(kNotPlainText));
  }
  if (text::has_control(draft, true)) return std::unexpected(std::string(kNotPlainText));

  std::set<std::string> allowed;
  for (const auto& m : messages) {
    for (auto& link : links(m.text)) allowed.insert(std::move(link));
  }
  for (const auto& own : steer.owner_text()) {
    for (auto& link : links(own)) allowed.insert(std::move(link));
  }
  for (const auto& link : links(draft)) {
    if (!allowed.contains(link)) return std::unexpected(std::string(kNewLinkText));
  }

  Draft out;
  out.text = std::move(draft);
  out.summary = std::move(summary);
  out.model = reply.model;
  if (steer.mission) out.mission = head.mission.value_or("open");
  out.confident = steer.automatic ? high : true;
  out.used_my_day = day_used && steer.my_day && steer.automatic;
  return out;
}

}  // namespace ostrel::reply_drafts
