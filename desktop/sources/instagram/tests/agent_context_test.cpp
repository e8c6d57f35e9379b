#include "desktop/sources/instagram/agent_context.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"

namespace ostrel::instagram {
namespace {

using json::Json;
using testing::InstagramApp;
using testing::kOwner;

TEST(InstagramAgentContext, ContactMatchesPreferExplicitLinks) {
  const Json matches = {
      {"links", {{"items", {{{"instagramId", "1"}, {"available", false}, {"personId", "p1"}},
                            {{"instagramId", "2"}, {"available", true}, {"personId", "p2"}, {"name", "Bo"}}}}}},
      {"matches", {{"ann", {{{"id", "p9"}, {"name", "Ann"}}}}, {"cy", {{{"id", "a"}}, {{"id", "b"}}}}}}};
  struct Case {
    Json person;
    Json match;
  };
  const Case cases[] = {
      {{{"id", "1"}, {"username", "Ann"}}, {{"basis", "explicit_local_link"}, {"status", "unavailable"}}},
      {{{"id", "2"}, {"username", "x"}},
       {{"basis", "explicit_local_link"}, {"name", "Bo"}, {"personId", "p2"}, {"status", "explicit"}}},
      {{{"id", "3"}, {"username", "ANN"}},
       {{"basis", "saved_instagram_username"}, {"name", "Ann"}, {"personId", "p9"}, {"status", "exact_unique"}}},
      {{{"id", "4"}, {"username", "cy"}}, {{"candidateCountAtLeast", 2}, {"status", "ambiguous"}}},
      {{{"id", "5"}, {"username", nullptr}}, {{"status", "unresolved"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_identity(c.person, matches), c.match) << c.person;
}

TEST(InstagramAgentContext, SavedDataComesFromTheWorkerAndStoreSectionsDegrade) {
  InstagramApp t;
  t.sign_in();
  const auto& venv = t.install();
  venv.scenario(Json{{"account", {{"pk", "42"}, {"username", "owner.one"}}}});
  const auto generation = ostrel_account::account_generation(t.app);
  auto disconnected = t.run(agent_context(t.app, kOwner, generation, std::nullopt, false));
  EXPECT_EQ(disconnected.value(),
            (Json{{"schemaVersion", 1}, {"source", "local_instagram_cache"}, {"status", "disconnected"}}));
  const auto root = account_root(t.app, kOwner).value();
  ASSERT_TRUE(session_store(t.app)->save(kOwner, root, crypto::as_bytes(R"({"authorization_data":{}})")));
  auto context = t.run(agent_context(t.app, kOwner, generation, std::string("ann"), true));
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ((*context)["status"], "saved");
  EXPECT_EQ((*context)["focusedHandle"], "ann");
  EXPECT_FALSE(context->contains("plans")) << "no account id is saved yet";
  EXPECT_EQ((*context)["linkedOstrelContacts"]["status"], "unavailable") << "this app has no local store";
  EXPECT_TRUE(venv.requests().empty());
  EXPECT_EQ(testing::error_of(t.run(agent_context(t.app, kOwner, generation + 1, std::nullopt, false))),
            "Ostrel account changed");
}

}  // namespace
}  // namespace ostrel::instagram
