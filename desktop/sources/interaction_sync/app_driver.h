// The application's side of the interaction sync: `AppDriver` runs one
// source for one owner and account generation against the real worker,
// account service and local databases; `AppHost` gives the task the account,
// the access settings and the shared state; `spawn` starts the task.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/app/app_handle.h"
#include "desktop/sources/interaction_sync/engine.h"

namespace ostrel::interaction_sync {

inline constexpr int kContactAttempts = 90;
inline constexpr std::chrono::seconds kContactRetry{2};
inline constexpr char kContactsBusyText[] = "Contact sync is already running";
inline constexpr char kContactsSyncingText[] = "Contacts are still syncing";
inline constexpr char kReaderStoppedText[] = "Source reader stopped";
inline constexpr char kAccessOffText[] = "ACCESS_OFF";

class AppDriver : public Driver {
 public:
  AppDriver(app::AppHandle app, std::string owner, std::uint64_t generation, bool forced)
      : app_(std::move(app)), owner_(std::move(owner)), generation_(generation), forced_(forced) {}

  Task<SourceRead> read_source(std::string source) override;
  Task<Done> refresh_contacts() override;
  Task<PostResult> post(json::Json records) override;
  Task<JsonResult> store(json::Json command) override;
  Task<std::expected<bool, std::string>> grant_ready() override;
  Task<std::optional<json::Json>> reply_states(std::string name) override;
  Task<std::expected<WriteAnswer, std::string>> post_reply(json::Json body) override;
  std::string own_number() override;
  std::int64_t now() override;
  bool live() override;
  bool allowed(std::string_view source) override;

 private:
  app::AppHandle app_;
  std::string owner_;
  std::uint64_t generation_;
  bool forced_;
};

// Whether interaction sync may run the source for the owner.
bool sync_allowed(const app::AppHandle& app, std::string_view owner, std::string_view source);

class AppHost : public Host {
 public:
  explicit AppHost(app::AppHandle app) : app_(std::move(app)) {}

  bool stopping() override;
  std::uint64_t generation() override;
  Task<std::expected<std::optional<std::string>, std::string>> owner() override;
  bool enabled(std::string_view source) override;
  std::optional<LaneGuard> lane(std::string_view owner, std::string_view source) override;
  void publish(std::string_view owner, std::string_view source, json::Json status) override;
  bool force_pending(std::string_view owner, std::uint64_t generation, bool consume) override;
  std::unique_ptr<Driver> driver(std::string owner, std::uint64_t generation, bool forced) override;
  bool take_wake() override;
  Clock::time_point clock() override;
  Task<void> sleep(Duration wait) override;
  std::uint64_t random() override;
  Duration start_delay() override;
  void owner_changed(const std::string& owner) override;

 private:
  app::AppHandle app_;
};

// Starts the task on the runtime, detached, for the life of the program.
void spawn(const app::AppHandle& app);

}  // namespace ostrel::interaction_sync
