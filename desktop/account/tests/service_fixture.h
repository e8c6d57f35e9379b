// The account layer pointed at the fake account service.
#pragma once

#include <string>

#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "testing/fake_account_service.h"

namespace ostrel::ostrel_account::testing {

using Service = ostrel::testing::FakeAccountService;

struct ServiceApp {
  Service service;
  AccountApp t{service.issuer()};
  std::string api = service.issuer() + "/api/v1";

  // Signs the owner in, with a session that will not need renewal. Slots are
  // saved through the cache, as a sign-in in this run would.
  void sign_in(const std::string& owner, std::vector<std::string> scopes = {"desktop.session"},
               std::uint64_t expires_at = now() + 3600) {
    ASSERT_TRUE(save_slot(t.app, "ostrel-user", session_for(owner, api, std::move(scopes), expires_at)));
  }
  void grant(const std::string& slot, const std::string& owner, std::vector<std::string> scopes,
             std::uint64_t expires_at = now() + 3600, std::string resource = "") {
    ASSERT_TRUE(save_slot(t.app, slot,
                          session_for(owner, resource.empty() ? api : resource, std::move(scopes), expires_at,
                                      "grant-access", "grant-refresh")));
  }
  std::optional<Session> slot(const std::string& name) {
    return load_slot_mode(t.app, name, keychain::Interaction::Never).value();
  }
};

}  // namespace ostrel::ostrel_account::testing
