// A child's output leaves no copy in freed memory: what came on standard
// output, and what came on standard error and is kept for an error text,
// once the child is gone. The binary replaces the global allocator so that
// every block handed back can be searched for a marker that only the child
// writes (its own command line holds it split, so it is never in memory
// before the child sends it).
#include <string>

#include <gtest/gtest.h>

#include "core/process.h"
#include "testing/freed_memory_search.h"

namespace ostrel::process {
namespace {

namespace freed = ostrel::testing::freed_memory;

constexpr char kMarker[] = "SECXRET-HELPER-OUTPUT";

// Enough lines on both streams that the buffers grow several times.
constexpr char kScript[] =
    "i=0; while [ $i -lt 300 ]; do printf 'SEC%sRET-HELPER-OUTPUT %s\\n' X $i; "
    "printf 'SEC%sRET-HELPER-OUTPUT %s\\n' X $i >&2; i=$((i+1)); done";

SpawnOptions helper() { return {.argv = {"/bin/sh", "-c", kScript}, .environment = {"PATH=/usr/bin:/bin"}}; }

TEST(ProcessWipe, NoOutputOfAChildIsLeftInFreedMemory) {
  struct Case {
    const char* name;
    void (*read)(Child&);
  } cases[] = {
      {"lines, then the rest",
       [](Child& child) {
         for (int i = 0; i < 10; ++i) {
           auto line = child.read_line(4096, Clock::now() + std::chrono::seconds(10));
           ASSERT_EQ(line.status, LineStatus::Line);
           wipe(line.line);
         }
         auto rest = child.read_to_end(1 << 20, Clock::now() + std::chrono::seconds(10));
         ASSERT_EQ(rest.status, OutputStatus::Complete);
         ASSERT_TRUE(child.wait(Clock::now() + std::chrono::seconds(10)));
       }},
      {"an exchange",
       [](Child& child) {
         Exchange exchange;
         exchange.output_limit = 1 << 20;
         auto deadline = Clock::now() + std::chrono::seconds(10);
         while (child.exchanging() && Clock::now() < deadline) child.exchange(exchange, std::chrono::milliseconds(50));
         ASSERT_TRUE(child.wait(Clock::now() + std::chrono::seconds(10)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freed::watch(kMarker);
    {
      auto spawned = Child::spawn(helper());
      ASSERT_TRUE(spawned);
      Child child = std::move(*spawned);
      child.close_stdin();
      c.read(child);
      // The error text a caller would keep came through.
      bool kept = child.stderr_text().find("RET-HELPER-OUTPUT 299") != std::string::npos;
      EXPECT_TRUE(kept);
      // A child moved over another leaves nothing of the first behind either.
      auto other = Child::spawn({.argv = {"/bin/true"}});
      ASSERT_TRUE(other);
      child = std::move(*other);
      ASSERT_TRUE(child.wait(Clock::now() + std::chrono::seconds(10)));
    }
    EXPECT_EQ(freed::stop(), 0);
  }
}

}  // namespace
}  // namespace ostrel::process
