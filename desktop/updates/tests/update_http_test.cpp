// The updater's downloads end on time: an answer that stalls half-way ends
// at the request's total limit, and at once when the program ends, rather
// than at the stall limit a minute later.
#include "desktop/updates/update_http.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/sanitizer_slowdown.h"
#include "testing/fake_file_server.h"

namespace ostrel::app_update {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(UpdateHttp, AStalledDownloadEndsAtItsTotalLimitOrWhenTheProgramEnds) {
  struct EndCase {
    const char* name;
    std::chrono::seconds whole;
    std::chrono::milliseconds stop_after;  // zero: no stop
    std::string error_ends;
    std::chrono::milliseconds within;
  };
  const EndCase cases[] = {
      {"the program ends", 600s, 300ms, ": stopped because Ostrel is quitting", 3000ms * kSanitizerSlowdown},
      {"the total limit passes", 2s, 0ms, ": Timeout was reached", 8000ms * kSanitizerSlowdown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeFileServer server;
    testing::FakeFileServer::Answer stalled{200, std::string(100'000, 'u')};
    stalled.stall_after = 1000;
    server.serve("/ostrel.tar.gz", stalled);
    std::atomic<bool> ending{false};
    Fetch request{server.address() + "/ostrel.tar.gz", "application/octet-stream", "Ostrel-Updater/test", 1'000'000,
                  c.whole, [&ending] { return ending.load(); }};
    auto started = Clock::now();
    auto fetched = std::async(std::launch::async, [&request] { return fetch(request); });
    if (c.stop_after.count() > 0) {
      std::this_thread::sleep_for(c.stop_after);
      ending.store(true);
    }
    ASSERT_EQ(fetched.wait_for(90s * kSanitizerSlowdown), std::future_status::ready);
    auto took = Clock::now() - started;
    auto got = fetched.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().ends_with(c.error_ends)) << got.error();
    EXPECT_LT(took, c.within);
  }
}

}  // namespace
}  // namespace ostrel::app_update
