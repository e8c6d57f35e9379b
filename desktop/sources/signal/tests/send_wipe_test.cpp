// A send that signal-cli refuses leaves nothing of what it wrote in freed
// memory: its standard error, read for the refusal, is wiped with the run.
// The binary replaces the global allocator so that every block handed back
// during the send can be searched for a marker in that error output.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "desktop/sources/signal/signal_accounts.h"
#include "desktop/sources/signal/signal_send.h"
#include "desktop/sources/signal/tests/signal_fixture.h"

namespace {

constexpr char kMarker[] = "SEND-ERROR-MARKER";
constexpr std::size_t kMarkerSize = sizeof kMarker - 1;
std::atomic<bool> watching{false};
std::atomic<int> found{0};

void look(void* block) {
  if (!block || !watching.load()) return;
  const auto* begin = static_cast<const char*>(block);
  const auto* end = begin + malloc_usable_size(block);
  if (std::search(begin, end, kMarker, kMarker + kMarkerSize) != end) ++found;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  look(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  look(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace ostrel::signal {
namespace {

using json::Json;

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
  found = 0;
  watching = true;
  auto outcome = f.run(send_text(f.scope, f.data, f.account, kAccount, kPeer, "See you at 7?"));
  watching = false;
  EXPECT_EQ(outcome.state, SendState::NotStarted);
  EXPECT_EQ(found.load(), 0);
}

}  // namespace
}  // namespace ostrel::signal
