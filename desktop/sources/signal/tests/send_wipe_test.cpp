// A send that signal-cli refuses leaves nothing of what it wrote in freed
// memory: its standard error, read for the refusal, is wiped with the run.
// The binary replaces the global allocator so that every block handed back
// during the send can be searched for a marker in that error output.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/sources/signal/signal_accounts.h"
#include "desktop/sources/signal/signal_send.h"
#include "desktop/sources/signal/tests/signal_fixture.h"
#include "testing/freed_memory_search.h"

namespace ostrel::signal {
namespace {

namespace freed = ostrel::testing::freed_memory;
using json::Json;

constexpr char kMarker[] = "SEND-ERROR-MARKER";
constexpr char kAccount[] = "+15550001111";
constexpr char kPeer[] = "+15550002222";

TEST(SignalSendWipe, TheErrorOutputOfARefusedSendIsWiped) {
  testing::SignalFixture f;
  write_marker(f.data, kAccount).value();
  {
    // Long enough that the kept error text grows several times. The script
    // is written from one buffer reserved up front and wiped, so that no
    // copy of the marker is in freed memory before the send.
    std::string accounts = Json::array({{{"number", kAccount}}}).dump();
    std::string script;
    script.reserve(16'384);
    script.append(R"({"listAccounts":{"stdout":)").append(json::dump(Json(accounts))).append(R"(},"send":{"exit":1,"stderr":")");
    for (int i = 0; i < 200; ++i) script.append(kMarker).append(" ").append(std::to_string(i)).append("\\n");
    script.append("User ").append(kPeer).append(R"( is not registered."}})");
    ASSERT_LT(script.size(), script.capacity());
    std::ofstream(f.data / "fake-signal-cli.json") << script;
    wipe(script);
  }
  freed::watch(kMarker);
  auto outcome = f.run(send_text(f.scope, f.data, f.account, kAccount, kPeer, "See you at 7?"));
  int copies = freed::stop();
  EXPECT_EQ(outcome.state, SendState::NotStarted);
  EXPECT_EQ(copies, 0);
}

}  // namespace
}  // namespace ostrel::signal
