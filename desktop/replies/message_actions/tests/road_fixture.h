// An application with a signed-in owner, the real worker, a home folder
// holding a fixture Messages store with one direct iMessage chat, and
// message-action roads with a scripted Messages automation, a settable
// clock and short waits.
#pragma once

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "desktop/account/message_state.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/message_actions/confirmation.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/message_actions/roads.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"
#include "testing/scripted_apple_events.h"

namespace ostrel::message_actions::testing {

using namespace ostrel::testing;
using Result = std::expected<Json, std::string>;

inline constexpr char kOwner[] = "owner-1";
inline constexpr char kPeer[] = "+15550001";

inline std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline std::string message_id(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-aaaa-4bbb-8ccc-dddddddd%04x", n, n);
  return id;
}

struct RoadApp {
  TempFolder data{"actions"};
  TempHome home;
  ostrel_account::testing::AccountApp t{std::nullopt, data.path(), local_store::testing::bin_dir()};
  MessagesFixture f{home.path()};
  std::int64_t chat = f.direct_chat(f.handle(kPeer));
  std::shared_ptr<ScriptedAppleEvents> events =
      std::make_shared<ScriptedAppleEvents>(ScriptedAppleEvents::Mode::Sent, f.database());
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(system_now());
  Roads roads = program_roads();

  RoadApp() {
    t.core->options.home = home.path();
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, "https://ostrel.test/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    run_statement(f.db(), "UPDATE chat SET account_id='account-1' WHERE ROWID=?1", chat);
    roads.now = [clock = clock] { return clock->load(); };
    roads.imessage = std::make_shared<imessage_send::Sender>(events);
    roads.limits.imessage = std::chrono::milliseconds(400);
    roads.limits.helper_reply = std::chrono::milliseconds(400);
    roads.limits.watch = std::chrono::milliseconds(10);
    roads.limits.finish_retry = std::chrono::milliseconds(10);
    apply();
    messaging_set_access(t.app, "messages", "interact");
  }
  void apply() { set_roads(t.app, roads); }

  Result prepare(const std::string& id, std::string text = "See you at 7", std::string source = "messages",
                 std::string peer = kPeer) {
    return t.run(prepare_message_bound({t.app, kOwner, std::move(source), std::move(peer), std::move(text), id, {}}));
  }
  Result confirm(const std::string& id, bool automatic = false) {
    return t.run(message_actions::confirm(t.app, kOwner, id, automatic));
  }
  Json record(const std::string& id) {
    auto r = t.run(local_store::request(t.app, 0, kOwner, Json{{"command", "message_record"}, {"id", id}}));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::int64_t sent_rows() {
    auto stmt = f.db().prepare("SELECT COUNT(*) FROM message WHERE is_from_me=1");
    (void)stmt->step();
    return stmt->column_int64(0);
  }
};

inline std::string state_of(const Result& r) {
  if (!r) return "error: " + r.error();
  return r->value("state", std::string("?"));
}

}  // namespace ostrel::message_actions::testing
