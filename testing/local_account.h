// The account interface the desktop speaks, served by the local account
// service over its store: one route table behind the sign-in service
// (FakeOAuth answers sign-in, grants and sessions itself).
//
// Every route checks the request's bearer token as the outside service
// does: a token that is unknown, revoked, expired or made for another
// resource gets 401, a token without the route's scope 403. The data API
// (/api/v1/...) serves the desktop's reads and uploads; the tool endpoints
// (/api/mcp, /api/mcp/personal) the people and calendar tools, each write
// with a `request_id` applied once and its first answer repeated; a second
// listener stands in for the storage service's signed uploads. The account
// web app's pages list what the store holds. Nothing is written for a
// request that is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/fake_account_service.h"
#include "testing/fake_oauth.h"
#include "testing/local_account_requests.h"
#include "testing/local_account_seed.h"
#include "testing/local_account_store.h"

namespace ostrel::testing {

inline constexpr std::size_t kContactPageSize = 100;
inline constexpr std::size_t kEventPageSize = 200;
inline constexpr std::size_t kMaxUploadBytes = 8 * 1024 * 1024;
inline constexpr char kStoragePath[] = "/storage/v1/object/upload/sign/ostrel-private/";

class LocalAccount {
 public:
  using Request = FakeAccountService::Request;
  using Response = FakeAccountService::Response;

  struct Options {
    std::string owner;               // the account's sub
    std::string email;
    long tool_failures = 0;          // the first N tool calls answer 503
    std::function<std::string()> today;  // "YYYY-MM-DD"; none: the UTC date
    // How long the web app's pages take to answer, as across the internet.
    std::chrono::milliseconds web_delay{0};
  };

  // Serves on `service` (the account service) and `storage` (the storage
  // host of signed uploads).
  LocalAccount(FakeAccountService& service, FakeAccountService& storage, FakeOAuth& oauth, LocalAccountStore& store,
               Options options);
  // Its routes reach into it, so both services stop serving first.
  ~LocalAccount() {
    service_.stop();
    storage_.stop();
  }

  // Adds the seed's records that were never seeded before; what was seeded
  // once, and changed or removed since, is left as it is.
  bool apply_seed(const Seed& seed);

  // The answer of one request of the account service (routes not served by
  // the sign-in service).
  Response answer(const Request& request);
  Response answer_storage(const Request& request);

  // One line per tool call, "tool call: <tool> answered <status>".
  std::function<void(const std::string&)> on_tool_call;

 private:
  enum class Audience { Api, Tool, PersonalTool, None };
  struct Route {
    std::string method;
    std::string path;     // exact, or a prefix when it ends in "/"
    Audience audience;
    std::vector<std::string> scopes;  // any one of them is enough; empty: none needed
    std::function<Response(const Request&, const FakeOAuth::Token&)> handle;
  };

  void add_routes();
  const Route* find(const Request& request) const;
  std::optional<Response> refused(const Request& request, Audience audience, const std::vector<std::string>& scopes,
                                  std::optional<FakeOAuth::Token>& token);
  std::string today() const;
  std::string issuer() const { return service_.issuer(); }

  // Routes.
  Response contact_page(const Request& r);
  Response contact_detail(const Request& r);
  Response event_page(const Request& r);
  Response timeline(const Request& r);
  Response inbox(const Request& r);
  Response document(const Request& r, const char* key, const char* member);
  Response interactions(const Request& r);
  Response pending_reply(const Request& r);
  Response pending_replies(const Request& r);
  Response overnight_digest(const Request& r);
  Response ai_usage(const Request& r);
  Response person_photo(const Request& r);
  Response source_avatars(const Request& r);
  Response upload_complete(const Request& r, const char* kind);
  Response message_status(const Request& r);
  Response message_consent(const Request& r);
  Response message_rows(const Request& r);
  Response message_media(const Request& r);
  Response message_source_removal(const Request& r);
  Response message_relinks(const Request& r);
  void add_archive_routes();
  std::optional<Response> fenced(const json::Json& body, const std::string& source);
  std::optional<Response> store_media_upload(const Request& r);
  std::string signed_media_upload(const std::string& sha);
  // One line per archived row, for the account web app's messages page.
  std::vector<std::string> archived_lines();
  Response tools(const Request& r, const FakeOAuth::Token& token, bool personal);
  Response web_page(const Request& r);

  // Tools.
  json::Json call_tool(const std::string& name, const json::Json& arguments, bool& is_error);
  json::Json people(const json::Json& arguments);
  json::Json create_person(const json::Json& arguments, bool& is_error);
  json::Json update_person(const json::Json& arguments, bool& is_error);
  json::Json set_person_account(const json::Json& arguments, bool& is_error);
  json::Json remove_person_account(const json::Json& arguments, bool& is_error);
  json::Json events(const json::Json& arguments);
  json::Json log_event(const json::Json& arguments, bool& is_error);
  json::Json update_event(const json::Json& arguments, bool& is_error);
  json::Json delete_event(const json::Json& arguments, bool& is_error);

  std::string signed_upload(const std::string& object);
  json::Json timeline_day(const std::string& day);
  json::Json upcoming_events();

  FakeAccountService& service_;
  FakeAccountService& storage_;
  FakeOAuth& oauth_;
  LocalAccountStore& store_;
  Options options_;
  std::vector<Route> routes_;
  std::mutex tool_lock_;
  std::mutex archive_lock_;  // one archive call at a time: each checks, then writes
  long tool_calls_ = 0;
};

}  // namespace ostrel::testing
