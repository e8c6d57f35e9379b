// A signed-in owner with the real worker on a store of its own, and the
// account service's people on a fake account service.
#pragma once

#include <string>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/people/ostrel_contacts/contact_sync.h"
#include "testing/fake_account_service.h"
#include "testing/fake_people.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_contacts::testing {

inline constexpr char kOwner[] = "owner-1";

struct ContactsApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakePeople people{service, kOwner};
  ostrel::testing::TempFolder data{"contacts"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  std::int64_t clock = 1'800'000'000;

  ContactsApp() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    t.app.state<ContactsState>().clock = [this] { return clock; };
  }

  local_store::StoreResult store(json::Json action) {
    return t.run(local_store::request(t.app, ostrel_account::account_generation(t.app), kOwner, std::move(action)));
  }
  json::Json state() {
    auto s = store({{"command", "contacts_state"}});
    EXPECT_TRUE(s) << s.error();
    return s ? *s : json::Json();
  }
};

inline std::vector<json::Json> numbered_contacts(int count) {
  std::vector<json::Json> out;
  for (int i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "c-%04d", i);
    out.push_back(ostrel::testing::FakePeople::contact(id, "Person " + std::to_string(i)));
  }
  return out;
}

}  // namespace ostrel::ostrel_contacts::testing
