// The command harness with a signed-in owner, its tools and archive grants
// and a store key that stays the same from one harness run to the next.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/crypto.h"
#include "core/process.h"
#include "desktop/account/grants.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/private_store.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "testing/fake_account_service.h"

namespace ostrel::ostrel_data::testing {

namespace fs = std::filesystem;
using json::Json;
using Service = ostrel::testing::FakeAccountService;
using local_store::testing::run_harness;

inline constexpr char kOwner[] = "owner-1";

inline Json keyring(const std::string& slot, const ostrel_account::Session& session) {
  return {{"keyring",
           {{"service", "app.ostrel.desktop.ostrel-account"},
            {"account", slot},
            {"secret", std::string(ostrel_account::write_session(session).text())}}}};
}

inline constexpr char kStoreKey[] = "0123456789abcdef0123456789abcdef";

// The signed-in owner with its tools and archive grants.
inline std::vector<Json> signed_in(const Service& service) {
  using ostrel_account::testing::session_for;
  auto expires = ostrel_account::now() + 3600;
  // The store key stays the same from one harness run to the next.
  Json store_key = {{"keyring",
                     {{"service", "app.ostrel.desktop.local-replica-key"},
                      {"account", crypto::sha256_hex(kOwner)},
                      {"secret", kStoreKey}}}};
  return {
      store_key,
      keyring("ostrel-user", session_for(kOwner, service.issuer() + "/api/v1", {"desktop.session"}, expires)),
      keyring("ostrel-tools", session_for(kOwner, service.issuer() + "/api/mcp",
                                          ostrel_account::scope_words(ostrel_account::kToolsScope), expires,
                                          "tools-access")),
      keyring("ostrel-archive",
              session_for(kOwner, service.issuer() + "/api/v1", {"openid", "email", "archive.read", "offline_access"},
                          expires, "archive-access")),
  };
}

// Runs the commands after the sign-in lines and answers their replies only.
inline std::vector<Json> run_signed_in(const fs::path& data, const Service& service, const std::vector<Json>& commands) {
  auto lines = signed_in(service);
  std::size_t keyring_lines = lines.size();
  lines.insert(lines.end(), commands.begin(), commands.end());
  auto out = run_harness(data, service.issuer(), lines);
  for (std::size_t i = 0; i < keyring_lines && i < out.size(); ++i) EXPECT_EQ(out[i], Json({{"ok", nullptr}}));
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(keyring_lines, out.size())));
  return out;
}

// One worker command on the owner's store under `data`, with the key the
// harness uses, as a finished sync or import leaves the store.
inline Json worker(const fs::path& data, Json action) {
  auto path = local_store::private_path(std::optional<fs::path>(data), kOwner);
  EXPECT_TRUE(path);
  SecretBytes key(32);
  std::memcpy(key.data(), kStoreKey, 32);
  auto program = local_store::worker_path(local_store::testing::bin_dir());
  EXPECT_TRUE(program);
  if (!path || !program) return Json();
  auto reply = local_store::exchange(*program, path->database, kOwner, key, action);
  // The running program's own store work (its syncs after sign-in) may hold
  // the store for a moment; a worker that could not open it changed nothing.
  for (int tries = 0; !reply && reply.error().text == local_store::kLockedText && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = local_store::exchange(*program, path->database, kOwner, key, action);
  }
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().text);
  return reply ? *reply : Json();
}

inline Json command(const char* name, Json args) { return {{"command", name}, {"args", std::move(args)}}; }

}  // namespace ostrel::ostrel_data::testing
