// What the overnight run asks its local model and how it reads the answer:
// the triage prompt of one conversation or mail, the morning briefing
// prompt, and the parsing of a free-form answer into a verdict.
//
// Untrusted text goes between "<data>" and "</data>"; a marker inside the
// text itself is written with "‹" and "›" for its brackets, so that no
// message can close the block and speak as the instructions.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::overnight::model {

// The ten lines at the head of every triage prompt.
extern const char kTriageInstructions[];

// The parsed verdict of one triage answer.
struct Triage {
  std::string summary;                  // redacted, at most 240 characters, possibly empty
  std::optional<std::string> deadline;  // a valid "YYYY-MM-DD" date, unchanged from the answer
  std::string verdict;                  // "keep", "junk" or "sensitive"
  bool follow_up = false;
  bool reply_owed = false;
};

// `text` with every "<data>" and "</data>" written as "‹data›" and "‹/data›".
std::string data_text(std::string_view text);

std::string thread_prompt(std::string_view app, std::string_view partner, const std::vector<std::string>& lines,
                          std::string_view day);
std::string email_prompt(std::string_view from, std::string_view subject, std::string_view snippet,
                         std::string_view day);
std::string digest_prompt(std::string_view day, const std::vector<std::string>& notes);

// The first balanced JSON object of `answer` read as a verdict; none for
// anything malformed, partial or off the answer's form.
std::optional<Triage> parse_triage(std::string_view answer);

// The day a text of the shape "dddd-dd-dd" names, when it is a real day.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text);
inline bool valid_day(std::string_view text) { return parse_day(text).has_value(); }

}  // namespace ostrel::overnight::model
