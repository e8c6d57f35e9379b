// The end of a run whose every source succeeded: the staged items and what
// an earlier digest of the day held, the cards, the optional briefing, the
// digest's text and the completed finish. Nothing here checks the cancel
// flag: once the sources are done, the digest is stored.
#include <algorithm>

#include "desktop/assistant/overnight_pipeline/cards.h"
#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/run.h"
#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::pipeline {

namespace {

std::vector<json::Json> list_of(const json::Json* value) {
  if (value == nullptr || !value->is_array()) return {};
  return std::vector<json::Json>(value->begin(), value->end());
}

bool same_item(const json::Json& a, const json::Json& b) {
  const json::Json* source_a = text::member(a, "source");
  const json::Json* source_b = text::member(b, "source");
  const json::Json* key_a = text::member(a, "key");
  const json::Json* key_b = text::member(b, "key");
  auto equal = [](const json::Json* x, const json::Json* y) {
    if (x == nullptr || y == nullptr) return x == y;
    return *x == *y;
  };
  return equal(source_a, source_b) && equal(key_a, key_b);
}

std::size_t count_verdict(const std::vector<json::Json>& items, std::string_view verdict) {
  std::size_t n = 0;
  for (const auto& entry : items) n += text::member_text(entry, "verdict") == verdict ? 1 : 0;
  return n;
}

// Each new card keeps the state of an earlier card of the day with its id.
void carry_states(std::vector<json::Json>& cards, const json::Json& earlier) {
  const json::Json* old_cards = text::member(earlier, "cards");
  if (old_cards == nullptr || !old_cards->is_array()) return;
  for (auto& card : cards) {
    for (const auto& old : *old_cards) {
      const json::Json* old_id = text::member(old, "id");
      if (old_id == nullptr || *old_id != card["id"]) continue;
      const json::Json* state = text::member(old, "state");
      card["state"] = state == nullptr ? json::Json(nullptr) : *state;
    }
  }
}

}  // namespace

Awaitable<std::expected<Completed, std::string>> Run::finish_completed(bool sync) {
  json::Json staged_action = {{"command", "overnight_items"}, {"run", id_}};
  auto staged = co_await host_.store(std::move(staged_action));
  if (!staged) co_return std::unexpected(staged.error());
  std::vector<json::Json> items = list_of(text::member(*staged, "items"));

  json::Json earlier_action = {{"command", "overnight_digest"}, {"day", day_}};
  auto earlier_answer = co_await host_.store(std::move(earlier_action));
  json::Json earlier = json::Json::object();
  if (earlier_answer) {
    if (const json::Json* digest = text::member(*earlier_answer, "digest"); digest != nullptr && digest->is_object()) {
      earlier = *digest;
    }
  }
  for (const auto& old : list_of(text::member(earlier, "items"))) {
    const bool present = std::any_of(items.begin(), items.end(), [&](const json::Json& x) { return same_item(x, old); });
    if (!present) items.push_back(old);
  }
  sort_items(items);
  const std::vector<json::Json> kept = kept_items(items);
  const std::vector<json::Json> filtered = set_aside_items(items);

  json::Json replies_action = {{"command", "reply_list"}, {"now", host_.now()}};
  auto replies = co_await host_.store(std::move(replies_action));
  std::vector<json::Json> threads;
  if (replies) threads = reply_threads(*replies, [this](std::string_view source) { return host_.allowed(source); });

  json::Json context_action = {{"command", "cached_context"}};
  auto context = co_await host_.store(std::move(context_action));
  std::vector<json::Json> inner_circle;
  if (context) {
    const json::Json* snapshot = text::member(*context, "snapshot");
    const json::Json* life = snapshot == nullptr ? nullptr : text::member(*snapshot, "context");
    inner_circle = list_of(life == nullptr ? nullptr : text::member(*life, "inner_circle"));
  }

  std::vector<json::Json> day_cards = cards::build(kept, threads, inner_circle, host_.today(), host_.now());
  carry_states(day_cards, earlier);

  std::optional<std::string> briefing;
  const std::vector<std::string> lines = briefing_lines(kept);
  if (!lines.empty()) {
    std::string prompt = model::digest_prompt(day_, lines);
    briefing = co_await host_.frontier(std::move(prompt));
  }

  std::vector<json::Json> composition = kept;
  for (std::size_t i = 0; i < filtered.size() && composition.size() < kMaxKeptItems; ++i) {
    composition.push_back(filtered[i]);
  }
  const std::string markdown = compose(day_, composition, day_cards, briefing);

  json::Json stats = this->stats();
  stats["kept"] = kept.size();
  stats["cards"] = day_cards.size();
  stats["sensitive"] = count_verdict(items, "sensitive");
  stats["junk"] = count_verdict(items, "junk");

  const std::int64_t now = host_.now();
  Completed completed{day_, day_cards.size(), kept.size()};
  json::Json digest = {{"day", day_},
                       {"markdown", markdown},
                       {"items", kept},
                       {"cards", day_cards},
                       {"model", host_.model()},
                       {"stats", stats},
                       {"generatedAt", now}};
  json::Json finish = {{"command", "overnight_finish"},
                       {"run", id_},
                       {"state", "completed"},
                       {"reason", nullptr},
                       {"stats", std::move(stats)},
                       {"digest", std::move(digest)},
                       {"sync", sync},
                       {"now", now}};
  auto finished = co_await host_.store(std::move(finish));
  if (!finished) co_return std::unexpected(finished.error());
  co_return completed;
}

}  // namespace ostrel::overnight::pipeline
