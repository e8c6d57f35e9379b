// A signed-in owner with the social permission, the real worker on a store
// of its own, the fake account service with the mirror's routes and the
// fake Instagram media CDN: the mirror's whole road on this computer.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/command_table.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/sources/social_mirror/mirror_channel.h"
#include "desktop/sources/social_mirror/mirror_commands.h"
#include "desktop/sources/social_mirror/mirror_state.h"
#include "testing/fake_account_service.h"
#include "testing/fake_avatar_service.h"
#include "testing/fake_media_cdn.h"
#include "testing/temp_folder.h"

namespace ostrel::social_mirror::testing {

inline constexpr char kOwner[] = "owner-1";
inline constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z

struct MirrorApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeAvatarService cloud{service};
  ostrel::testing::FakeMediaCdn cdn;
  ostrel::testing::TempFolder data{"social-mirror"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  app::CommandTable table;

  MirrorApp() {
    const std::uint64_t expiry = ostrel_account::now() + 3600;
    const std::string api = service.issuer() + "/api/v1";
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, api, {"desktop.session"}, expiry));
    t.store("ostrel-social", ostrel_account::testing::session_for(kOwner, api, {"social.mirror.write"}, expiry,
                                                                  "social-access"));
    t.core->options.storage_host = cloud.storage_host();
    t.core->options.media_connect_to = cdn.connect_to();
    t.core->options.media_ca_file = cdn.ca_file();
    state().clock = [] { return kNow; };
    register_commands(table);
  }

  SocialMirrorState& state() { return t.app.state<SocialMirrorState>(); }
  std::uint64_t generation() { return ostrel_account::account_generation(t.app); }

  json::Json command(const std::string& name, json::Json args = json::Json::object()) {
    if (!args.contains("expectedOwner")) args["expectedOwner"] = kOwner;
    const auto* entry = table.find(name);
    app::CommandCall call{t.app, "main"};
    app::Args given(std::move(args));
    auto reply = t.run(entry->async_body(call, given));
    if (!reply) return json::Json{{"error", reply.error()}};
    return std::get<json::Json>(*reply);
  }

  Settings settings() {
    auto loaded = t.run(load_settings(t.app, kOwner, generation()));
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : Settings{};
  }
  void save(const Settings& s) { ASSERT_TRUE(t.run(save_settings(t.app, kOwner, generation(), s))); }
  json::Json stored(const std::string& operation, std::optional<std::string> key = std::nullopt,
                    json::Json value = json::Json()) {
    auto got = t.run(store(t.app, kOwner, generation(), operation, std::move(key), std::move(value)));
    EXPECT_TRUE(got) << got.error();
    return got ? *got : json::Json();
  }
  // The relationship sync's own settings record.
  void relationship_settings(const json::Json& record) {
    json::Json action = {{"command", "instagram_relationships_state"}, {"operation", "put"}, {"key", "settings"},
                         {"value", record}, {"now", kNow}};
    ASSERT_TRUE(t.run(local_store::request(t.app, generation(), kOwner, std::move(action))));
  }

  // Waits (generously) for `done`, checking every 20 ms.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Waits until no run holds `run_lock`.
  void settled() {
    ASSERT_TRUE(eventually([&] {
      if (!state().run_lock.try_lock()) return false;
      app::AsyncLock::Guard release(&state().run_lock);
      return true;
    }));
  }
};

}  // namespace ostrel::social_mirror::testing
