#include "desktop/sources/interaction_sync/records_link.h"

#include "desktop/sources/interaction_sync/interaction_records.h"

namespace ostrel::interaction_sync::records {

using json::Json;

Keys match_keys(const Json& document, std::string_view source) {
  auto found = interaction_sync::match_keys(document, source);
  return Keys{std::move(found.keys), std::move(found.instagram_ids)};
}
std::vector<Json> matched_rows(const Json& document, std::string_view source, const Json& matches) {
  return interaction_sync::matched_rows(document, source, matches);
}
Json wire(const Json& row) { return interaction_sync::wire(row); }
std::vector<std::string> row_ids(const std::vector<Json>& rows) { return interaction_sync::queue_ids(rows); }
std::vector<std::string> unknown_person_ids(const std::vector<Json>& rows, const std::set<std::string>& known) {
  return interaction_sync::unknown_person_ids(rows, known);
}
std::vector<Json> reply_observations(const Json& document, std::string_view source, const Json& matches,
                                     std::string_view own_number) {
  return reply_sync::observations(document, source, matches, own_number);
}
std::optional<Json> reply_wire(const Json& row) { return reply_sync::wire(row); }
reply_sync::ReplyOutcome reply_classify(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                        std::optional<std::string_view> code) {
  return reply_sync::classify(status, retry_after, code);
}
std::vector<Json> cloud_states(const Json& answer, std::string_view name) {
  return reply_sync::cloud_states(answer, name);
}

}  // namespace ostrel::interaction_sync::records
