// The morning cards: at most five short suggestions shown with the digest,
// each with a ready action (draft a reply, prepare for a deadline, write a
// birthday message, follow up, get back in touch). Every kind that has a
// candidate gets one card before any kind gets a second, and no person is
// named twice. Pure: it reads only its arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::overnight::cards {

inline constexpr std::size_t kMaxCards = 5;

struct Candidate {
  std::string key;                    // the thread id, the item key or the person id
  std::string title;
  std::string reason;
  std::optional<std::string> person;  // lower case; one card per person
  json::Json action;
  std::string_view kind;              // "reply_owed", "birthday", "upcoming_deadline", "follow_up", "reconnect"
  std::int64_t score = 0;
};

std::vector<Candidate> candidates(const std::vector<json::Json>& items, const std::vector<json::Json>& threads,
                                  const std::vector<json::Json>& people, std::chrono::year_month_day today,
                                  std::int64_t now);

std::vector<json::Json> build(const std::vector<json::Json>& items, const std::vector<json::Json>& threads,
                              const std::vector<json::Json>& people, std::chrono::year_month_day today,
                              std::int64_t now);

// "today", "tomorrow", or "on {date}".
std::string when(std::int64_t days, std::string_view date);

// 24 hexadecimal digits that stay the same for the same kind and key.
std::string id(std::string_view kind, std::string_view key);

// The card as it leaves this computer: id, kind, title, reason and state.
json::Json for_sync(const json::Json& card);

}  // namespace ostrel::overnight::cards
