// A fetch that takes the Mercury key from the keyring leaves no copy of it in
// freed memory: every buffer that held the key on its way to the request,
// ours and the HTTP client's header list, is wiped before it goes. The
// binary stands in front of the allocator and of the C library's free(), so
// that every block handed back during the fetch is searched for the key. The
// bank does not answer, so that no buffer of a stand-in holding the request
// can be found; the key is read, written into the request and dropped all
// the same.
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/app/command_table.h"
#include "desktop/assistant/mercury/mercury_connector.h"
#include "desktop/assistant/mercury/mercury_key.h"
#include "testing/command_answer.h"
#include "testing/fake_shell.h"
#include "testing/freed_malloc_search.h"
#include "testing/memory_secrets.h"
#include "testing/program_states.h"

namespace ostrel::mercury {
namespace {

namespace freed = ostrel::testing::freed_memory;
using json::Json;
using namespace std::chrono_literals;

constexpr char kNoBank[] = "http://127.0.0.1:9";

struct KeyCase {
  const char* name;
  const char* key;
};

// A key of the length the bank issues, and one short enough to live inside
// a string object rather than in a block of its own.
constexpr KeyCase kKeys[] = {
    {"a bank-issued key", "secret-token:mercury_production_wma_7Qm2VfX9kLr4TzPb3HsN_yrucrem"},
    {"a short key", "short-key-81"},
};

TEST(MercuryKeyWipe, AFetchWithTheKeyringsKeyLeavesNoCopyInFreedMemory) {
  if (!freed::kSearchesCLibraryFrees) {
    GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's free(), whose blocks this searches";
  }
  for (const auto& c : kKeys) {
    SCOPED_TRACE(c.name);
    ostrel::testing::FakeShell shell;
    auto secrets = std::make_shared<ostrel::testing::MemorySecrets>();
    app::AppOptions options;
    options.secrets = secrets;
    options.mercury_base = kNoBank;
    options.mercury_limit = 5s;
    auto core = std::make_shared<app::AppCore>(shell, std::move(options));
    ostrel::testing::register_program_states(core->states);
    app::AppHandle app(core);
    app::CommandTable table;
    register_commands(table);
    ASSERT_TRUE(save_key(app, c.key));
    auto run = [&](auto task) {
      return boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future).get();
    };

    for (const char* command : {"fetch_mercury_balance", "fetch_mercury_transactions"}) {
      SCOPED_TRACE(command);
      // What the governance page sends: no key of its own.
      const Json args = Json::object();
      freed::watch(c.key);
      auto answer = ostrel::testing::invoke_command(table, app, command, args, run);
      int copies = freed::stop();
      EXPECT_TRUE(answer.error.starts_with("Network error: ")) << answer.error;
      EXPECT_EQ(copies, 0);
    }
    core->shut_down();
  }
}

}  // namespace
}  // namespace ostrel::mercury

