// Reader services whose answers a test sets: access modes per source, the
// signed-in owner, the two generations, and names; with counters that show
// which checks ran.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "desktop/sources/messages/reader_services.h"

namespace ostrel::local_messages::testing {

struct ScriptedAccess : std::enable_shared_from_this<ScriptedAccess> {
  std::mutex lock;
  std::set<std::string, std::less<>> readable{"messages", "whatsapp"};
  std::set<std::string, std::less<>> archived{"messages", "whatsapp"};
  std::string signed_in = "owner-1";
  std::optional<std::string> status_error;
  std::atomic<std::uint64_t> account_generation{7};
  std::atomic<std::uint64_t> access_generation{3};
  std::atomic<bool> stopping{false};
  std::atomic<int> access_checks{0};
  std::atomic<int> owner_checks{0};
  std::atomic<int> live_checks{0};
  std::atomic<int> readable_checks{0};
  // Runs inside each readable check, on whatever thread asks.
  std::function<void(ScriptedAccess&)> on_readable;
  NameMap contacts, shared;

  void set(const std::string& source, bool on) {
    std::lock_guard guard(lock);
    if (on) {
      readable.insert(source);
    } else {
      readable.erase(source);
    }
  }
  bool is_readable(std::string_view source) {
    std::lock_guard guard(lock);
    return readable.contains(source);
  }

  std::shared_ptr<const ReaderServices> services() {
    auto self = shared_from_this();
    auto s = std::make_shared<ReaderServices>();
    s->access = [self](const app::AppHandle&, std::string_view source,
                       bool) -> std::expected<std::uint64_t, std::string> {
      ++self->access_checks;
      if ((source != "messages" && source != "whatsapp") || !self->is_readable(source)) {
        return std::unexpected(std::string("Enable the required Messages access in Ostrel first"));
      }
      return self->access_generation.load();
    };
    s->check_owner = [self](const app::AppHandle&, const std::string& expected)
        -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
      ++self->owner_checks;
      if (self->status_error) co_return std::unexpected(*self->status_error);
      if (self->signed_in.empty()) co_return std::unexpected(std::string("Sign in to Ostrel first"));
      if (self->signed_in != expected) co_return std::unexpected(std::string("Ostrel account changed"));
      co_return self->account_generation.load();
    };
    s->live = [self](const app::AppHandle&, std::uint64_t account, std::uint64_t access) {
      ++self->live_checks;
      return !self->stopping && self->account_generation == account && self->access_generation == access;
    };
    s->readable = [self](const app::AppHandle&, std::string_view source) {
      ++self->readable_checks;
      if (self->on_readable) self->on_readable(*self);
      return self->is_readable(source);
    };
    s->archive_allowed = [self](const app::AppHandle&, std::string_view owner, std::string_view source) {
      std::lock_guard guard(self->lock);
      bool listed = self->archived.contains(source) && owner == self->signed_in;
      bool readable = source == "signal" || self->readable.contains(source);
      return listed && readable;
    };
    s->contact_names = [self](const app::AppHandle&) -> boost::asio::awaitable<SharedNames> {
      co_return std::make_shared<const NameMap>(self->contacts);
    };
    s->shared_names = [self](const app::AppHandle&) -> boost::asio::awaitable<SharedNames> {
      co_return std::make_shared<const NameMap>(self->shared);
    };
    s->communication_key = communication_key;
    return s;
  }
};

}  // namespace ostrel::local_messages::testing
