#include "desktop/assistant/overnight_pipeline/cards.h"
#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/pipeline.h"
#include "desktop/assistant/overnight_pipeline/redact.h"
#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::pipeline {

namespace {

json::Json copied(const json::Json& digest, std::string_view key) {
  const json::Json* value = text::member(digest, key);
  return value == nullptr ? json::Json(nullptr) : *value;
}

json::Json mapped(const json::Json& digest, std::string_view key, json::Json (*map)(const json::Json&)) {
  json::Json out = json::Json::array();
  const json::Json* list = text::member(digest, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& entry : *list) out.push_back(map(entry));
  return out;
}

}  // namespace

json::Json sync_payload(const json::Json& digest) {
  json::Json out = json::Json::object();
  out["day"] = copied(digest, "day");
  out["generated_at"] = copied(digest, "generatedAt");
  out["markdown"] = redact::redact(text::member_text(digest, "markdown").value_or(""));
  out["items"] = mapped(digest, "items", sync_item);
  out["cards"] = mapped(digest, "cards", cards::for_sync);
  out["model"] = copied(digest, "model");
  out["stats"] = copied(digest, "stats");
  return out;
}

}  // namespace ostrel::overnight::pipeline
