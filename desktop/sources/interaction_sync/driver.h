// The one seam between the interaction sync and the world: every step of a
// run (read, match, queue, upload, record) reaches the store, the account
// and the local sources only through a `Driver` built for one owner and one
// account generation. The application's driver is `AppDriver`; tests run
// the whole sync on a fake in milliseconds.
//
// The worker commands of a run are built here on top of `store`, so that
// every driver sends them alike.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/sources/interaction_sync/sync_types.h"

namespace ostrel::interaction_sync {

template <typename T>
using Task = boost::asio::awaitable<T>;
using Done = std::expected<void, std::string>;
using JsonResult = std::expected<json::Json, std::string>;

class Driver {
 public:
  virtual ~Driver() = default;

  virtual Task<SourceRead> read_source(std::string source) = 0;
  virtual Task<Done> refresh_contacts() = 0;
  // Uploads interaction records to "desktop/interactions".
  virtual Task<PostResult> post(json::Json records) = 0;
  // One worker command for the driver's owner and generation.
  virtual Task<JsonResult> store(json::Json command) = 0;
  // Whether the owner holds the interactions grant.
  virtual Task<std::expected<bool, std::string>> grant_ready() = 0;
  // The account's pending replies of one wire source; nothing when the read
  // failed in any way.
  virtual Task<std::optional<json::Json>> reply_states(std::string name) = 0;
  // Sends one pending-reply body to "desktop/pending-replies".
  virtual Task<std::expected<WriteAnswer, std::string>> post_reply(json::Json body) = 0;

  // The account service's own messaging number as a phone key, whose
  // conversations never wait for a reply; empty when none is set.
  virtual std::string own_number() { return {}; }

  virtual std::int64_t now() = 0;  // Unix seconds
  virtual bool live() = 0;
  virtual bool allowed(std::string_view source) = 0;
};

// The operations made of worker commands.
Task<std::optional<std::int64_t>> contacts_fetched_at(Driver& driver);
Task<JsonResult> matches(Driver& driver, std::string_view source, const std::vector<std::string>& keys,
                         const std::vector<std::string>& instagram_ids);
Task<Done> finish(Driver& driver, const std::vector<std::string>& ids, std::string_view outcome,
                  std::optional<std::int64_t> retry_at);
Task<Done> finish_reply(Driver& driver, std::string_view thread_id, std::int64_t version, std::string_view outcome,
                        std::optional<std::int64_t> retry_at);
Task<JsonResult> record(Driver& driver, std::string_view name, std::uint64_t rows,
                        const std::optional<std::string>& code);

}  // namespace ostrel::interaction_sync
