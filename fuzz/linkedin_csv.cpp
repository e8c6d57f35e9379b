// LinkedIn export tables: any text gives a table or none, connections with
// their bounds kept, the messages projection with the worker's limits kept,
// and dates that are real days of 1900 to 2200 — never a throw.
#include <set>

#include "desktop/sources/linkedin/export_dates.h"
#include "desktop/sources/linkedin/export_reader.h"
#include "desktop/sources/linkedin/export_text.h"
#include "desktop/sources/linkedin/messages_projection.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (auto table = linkedin::read_table(std::string(text), linkedin::connection_columns())) {
    promise(table->rows.size() <= linkedin::kMaxTableRows, "too many rows");
    for (const auto& connection : linkedin::parse_connections(*table)) {
      promise(!connection.name.empty(), "a connection without a name");
      promise(!connection.email || connection.email->size() <= linkedin::kMaxEmailBytes, "an e-mail too long");
      promise(!connection.profile_key || connection.profile_key->starts_with("in/") ||
                  connection.profile_key->starts_with("pub/"),
              "a key of another section");
      promise(!connection.connected_on || connection.connected_on->size() == 10, "a day of another form");
    }
  }
  const auto messages = linkedin::project_messages(std::string(text), std::string("Olga Owner"));
  std::set<std::string> ids;
  for (const auto& message : messages.messages) {
    promise(message.body.size() <= linkedin::kMaxBodyBytes && message.sender.size() <= linkedin::kMaxSenderBytes,
            "a text beyond the worker's limits");
    promise(message.at > 0, "a message at or before 1970");
    promise(message.id.size() == 32 && message.conversation.size() == 32, "an id of another length");
    promise(ids.insert(message.id).second, "an id twice");
    promise(message.direction == "in" || message.direction == "out", "another direction");
  }
  promise(messages.owner_known || messages.messages.empty(), "messages without a known owner");
  const std::string_view first_line = text.substr(0, std::min<std::size_t>(text.find('\n'), 64));
  if (auto day = linkedin::parse_day(first_line)) {
    promise(day->size() == 10 && (*day)[4] == '-' && (*day)[7] == '-', "a day of another form");
    const int year = std::stoi(day->substr(0, 4));
    promise(year >= linkedin::kFirstYear && year <= linkedin::kLastYear, "a year out of range");
  }
  (void)linkedin::parse_message_time(first_line);
  promise(linkedin::clip(text, 50).size() <= 200, "a clip longer than its characters");
  return 0;
}
