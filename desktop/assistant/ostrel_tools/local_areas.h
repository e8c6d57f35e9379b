// The areas behind the data tool bridge's local tools that are built apart
// from it: the calendar and invitation tools, the message lookups and the AI
// usage report. Each is a small interface with the operations the tool calls
// use; the application registers an empty `LocalAreas` state and each area
// it has built puts itself there. An area that is not there is not listed
// (its catalogue is empty) and a call of its tools answers "<area> is not
// available yet".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_tools {

template <typename T>
using AreaResult = boost::asio::awaitable<std::expected<T, std::string>>;

inline constexpr char kCalendarUnavailableText[] = "Calendar tools are not available yet";
inline constexpr char kInvitationsUnavailableText[] = "Invitations are not available yet";
inline constexpr char kMessageLookupsUnavailableText[] = "Message lookups are not available yet";
inline constexpr char kAiUsageUnavailableText[] = "AI usage is not available yet";

// The calendar tools "get_events", "log_event" and "update_event".
class CalendarArea {
 public:
  virtual ~CalendarArea() = default;
  virtual json::Json catalog() const = 0;
  // One tools/call of the account service's tool endpoint under the grant
  // purpose ("qa" or "tools"); `params` is {name, arguments}.
  virtual AreaResult<json::Json> rpc(app::AppHandle app, std::string owner, std::string purpose,
                                     json::Json params) = 0;
  // Whether a failure text means the calendar permission must be connected again.
  virtual bool needs_connection(std::string_view error) const = 0;
  // The result saying the calendar could not be opened, so nothing was read.
  virtual json::Json not_connected_result() const = 0;
  // The receipt asking the owner to connect the calendar ("status": "needs_connection").
  virtual json::Json connection_card(std::string_view tool, std::string_view operation) const = 0;
  // Runs a saved write as it was saved; `live` is true while the turn may go on.
  virtual AreaResult<json::Json> execute_saved(app::AppHandle app, std::string owner, std::uint64_t generation,
                                               std::string operation, std::function<bool()> live) = 0;
  // Whether a result carries a verified read-back of the event.
  virtual bool verified(const json::Json& result) const = 0;
  // The result reporting an execution failure while the saved request stays.
  virtual json::Json transport(std::string_view error) const = 0;
  // The receipt of a change, or nothing.
  virtual std::optional<json::Json> receipt(std::string_view tool, std::string_view operation,
                                            const json::Json& arguments, const json::Json& result) const = 0;
};

// The six local invitation tools; "local_get_invitation" and
// "local_list_invitations" only read.
class InvitationArea {
 public:
  virtual ~InvitationArea() = default;
  virtual json::Json catalog() const = 0;
  virtual AreaResult<json::Json> call(app::AppHandle app, std::string owner, std::string run, std::uint64_t generation,
                                      std::string token, std::shared_ptr<const std::atomic<bool>> stop,
                                      std::string tool, json::Json arguments) = 0;
};

// What a message lookup knows of the turn it serves: the bridge's owner,
// run, account generation and token, and the bridge's own liveness check
// (false once the turn is over), which a search asks between its steps.
struct LookupCall {
  app::AppHandle app;
  std::string owner;
  std::string run;
  std::uint64_t generation = 0;
  std::string token;
  std::function<boost::asio::awaitable<bool>()> active;
};

// "local_last_contact" and "local_search_messages" over the local message
// databases. A search result with `untrustedData` true carries message text.
class MessageLookups {
 public:
  virtual ~MessageLookups() = default;
  virtual json::Json catalog() const = 0;
  virtual AreaResult<json::Json> last_contact(LookupCall call, json::Json arguments) = 0;
  virtual AreaResult<json::Json> search_messages(LookupCall call, json::Json arguments) = 0;
};

// "get_ai_usage": the usage report, read from the local usage store. It
// blocks; callers run it on the blocking pool.
class AiUsageReport {
 public:
  virtual ~AiUsageReport() = default;
  virtual json::Json catalog() const = 0;
  virtual std::expected<json::Json, std::string> report(const app::AppHandle& app, const json::Json& arguments) = 0;
};

struct LocalAreas {
  std::shared_ptr<CalendarArea> calendar;
  std::shared_ptr<InvitationArea> invitations;
  std::shared_ptr<MessageLookups> messages;
  std::shared_ptr<AiUsageReport> ai_usage;
};

// The areas the application has built; all empty when it registered none.
LocalAreas installed_areas(const app::AppHandle& app);

// An area's tool definitions; an empty list when the area is not there.
template <typename Area>
json::Json catalog_of(const std::shared_ptr<Area>& area) {
  return area ? area->catalog() : json::Json::array();
}

}  // namespace ostrel::ostrel_tools
