// WhatsApp Web accounts: the saved list in the keychain and its checks, the
// labels, the windows and their data stores, the navigation rule, and the
// closing of every window on sign-in and sign-out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/uuid.h"
#include "desktop/shell/tests/site_window_program.h"
#include "desktop/shell/whatsapp_web.h"

namespace ostrel::whatsapp_web {
namespace {

using json::Json;
using site_window_testing::kAda;
using site_window_testing::kBob;
using site_window_testing::SiteProgram;

constexpr char kService[] = "app.ostrel.test.whatsapp-web-accounts";
constexpr char kId1[] = "0b7e5a52-3c1d-4f0e-9a43-5d2f1c8b6e01";
constexpr char kId2[] = "1c8f6b63-4d2e-4a1f-8b54-6e3a2d9c7f12";

struct Program : SiteProgram {
  Program() : SiteProgram(register_commands) { sign_in(kAda); }

  Json act(const std::string& action, Json extra = Json::object(), const std::string& owner = kAda) {
    Json args = {{"expectedOwner", owner}, {"action", action}};
    args.update(extra);
    return outcome("whatsapp_web_accounts", args);
  }
  std::string stored(const std::string& owner = kAda) {
    return secrets->get(kService, crypto::sha256_hex(owner)).value_or("<none>");
  }
  void store(const std::string& text, const std::string& owner = kAda) {
    secrets->put(kService, crypto::sha256_hex(owner), text);
  }
  std::string window_of(const std::string& id, const std::string& owner = kAda) { return label(app, owner, id); }
};

Json listed(const std::vector<std::pair<std::string, std::string>>& accounts, const std::string& owner = kAda) {
  Json list = Json::array();
  for (const auto& [id, name] : accounts) list.push_back({{"id", id}, {"name", name}});
  return {{"owner", owner}, {"accounts", list}};
}

TEST(WhatsAppWebAccounts, AddOpenCloseAndForgetOneAccount) {
  Program p;
  EXPECT_EQ(p.act("list"), listed({}));
  EXPECT_EQ(p.stored(), "<none>") << "listing never creates the item";

  Json added = p.act("add", {{"name", "  Work phone \t"}});
  ASSERT_TRUE(added.contains("accounts")) << added.dump();
  ASSERT_EQ(added["accounts"].size(), 1u);
  std::string id = added["accounts"][0]["id"];
  EXPECT_TRUE(uuid::parse(id) && uuid::hyphenated(*uuid::parse(id)) == id);
  EXPECT_EQ(added, listed({{id, "Work phone"}}));
  EXPECT_EQ(p.stored(), R"([{"id":")" + id + R"(","name":"Work phone"}])");

  // The new window: hidden until its page loads, on its own data store.
  std::string window = p.window_of(id);
  auto w = p.shell.window(window);
  ASSERT_TRUE(w && w->site);
  EXPECT_EQ(window, "ostrel-whatsapp-" + site_windows::hex(profile_id("app.ostrel.test", kAda, id)));
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->site->url, "https://web.whatsapp.com/");
  EXPECT_EQ(w->site->title, "Work phone \u00b7 WhatsApp \u00b7 Ostrel");
  EXPECT_EQ(std::vector<int>({w->site->width, w->site->height, w->site->min_width, w->site->min_height}),
            std::vector<int>({1100, 800, 700, 500}));
  EXPECT_EQ(w->site->background.red + w->site->background.green + w->site->background.blue, 15);
  EXPECT_EQ(w->site->user_agent, site_windows::kUserAgent);
  EXPECT_EQ(w->site->data_store, profile_id("app.ostrel.test", kAda, id));

  // Opening again brings the same window forward.
  EXPECT_EQ(p.act("open", {{"id", id}}), listed({{id, "Work phone"}}));
  w = p.shell.window(window);
  EXPECT_TRUE(w->visible && w->focused);
  EXPECT_EQ(p.shell.window_labels().size(), 1u);

  // Closing keeps the account; closing without a window changes nothing.
  EXPECT_EQ(p.act("close", {{"id", id}}), listed({{id, "Work phone"}}));
  EXPECT_FALSE(p.shell.has_window(window));
  EXPECT_EQ(p.act("close", {{"id", id}}), listed({{id, "Work phone"}}));

  // Forgetting empties the data store first, then stores the shorter list.
  ASSERT_EQ(p.act("open", {{"id", id}}), listed({{id, "Work phone"}}));
  EXPECT_EQ(p.act("forget", {{"id", id}}), listed({}));
  EXPECT_FALSE(p.shell.has_window(window));
  EXPECT_EQ(p.shell.cleared_stores(), std::vector<site_windows::DerivedId>{profile_id("app.ostrel.test", kAda, id)});
  EXPECT_EQ(p.stored(), "[]");
}

TEST(WhatsAppWebAccounts, LabelsOfOneToSixtyCharacters) {
  const std::string sixty(60, 'a'), sixty_accented = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string name;
    Json extra;
    std::string expected;  // the stored label, or the failure text
  };
  const std::vector<Case> cases = {
      {"surrounding white space", {{"name", "\u3000 Home \u00a0\n"}}, "Home"},
      {"sixty characters", {{"name", sixty}}, sixty},
      {"sixty non-ASCII characters", {{"name", sixty_accented}}, sixty_accented},
      {"sixty-one characters", {{"name", sixty + "b"}}, kNameText},
      {"no name", Json::object(), kNameText},
      {"null name", {{"name", nullptr}}, kNameText},
      {"only spaces", {{"name", "   "}}, kNameText},
      {"a tab inside", {{"name", "Work\tphone"}}, kNameText},
      {"a C1 control inside", {{"name", "Work\u0085x\u0090"}}, kNameText},
      {"a delete inside", {{"name", "Work\x7f"}}, kNameText},
  };
  for (const auto& c : cases) {
    Program p;
    Json reply = p.act("add", c.extra);
    if (reply.contains("error")) {
      EXPECT_EQ(reply["error"], c.expected) << c.name;
      EXPECT_EQ(p.stored(), "<none>") << c.name;
    } else {
      ASSERT_EQ(reply["accounts"].size(), 1u) << c.name;
      EXPECT_EQ(reply["accounts"][0]["name"], c.expected) << c.name;
    }
  }
}

TEST(WhatsAppWebAccounts, EightAccountsAtMost) {
  Program p;
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(p.act("add", {{"name", "A" + std::to_string(i)}}).contains("error"));
  std::string before = p.stored();
  EXPECT_EQ(p.act("add", {{"name", "Ninth"}}), Json({{"error", kTooManyText}}));
  EXPECT_EQ(p.stored(), before);

  // Where separate stores are missing, that is said first.
  p.shell.set_site_support(false);
  EXPECT_EQ(p.act("add", {{"name", "Ninth"}}), Json({{"error", kUnsupportedText}}));
}

TEST(WhatsAppWebAccounts, StoredListsAreCheckedAndNeverOverwritten) {
  auto entry = [](const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","name":")" + name + R"("})";
  };
  std::string nine = "[";
  for (int i = 0; i < 9; ++i) {
    nine += (i ? "," : "") + entry("0b7e5a52-3c1d-4f0e-9a43-5d2f1c8b6e0" + std::to_string(i), "A");
  }
  nine += "]";
  std::string padded = "[" + entry(kId1, "Home") + "]";
  std::string filled = padded + std::string(16'384 - padded.size(), ' ');
  struct Case {
    std::string name;
    std::string stored;
    std::string error;  // "" when it reads
  };
  const std::vector<Case> cases = {
      {"two accounts", "[" + entry(kId1, "Home") + "," + entry(kId2, "Work") + "]", ""},
      {"a line break after the array", "[" + entry(kId1, "Home") + "]\n", ""},
      {"16,384 bytes", filled, ""},
      {"16,385 bytes", filled + " ", kKeychainReadText},
      {"another character after the array", "[" + entry(kId1, "Home") + "]x", kUnreadableText},
      {"not an array", entry(kId1, "Home"), kUnreadableText},
      {"an id that is not a UUID", "[" + entry("not-a-uuid", "Home") + "]", kUnreadableText},
      {"a third key", R"([{"id":")" + std::string(kId1) + R"(","name":"Home","x":1}])", kUnreadableText},
      {"a label with a trailing space", "[" + entry(kId1, "Home ") + "]", kNeedsAttentionText},
      {"an empty label", "[" + entry(kId1, "") + "]", kNeedsAttentionText},
      {"one id twice", "[" + entry(kId1, "Home") + "," + entry(kId1, "Work") + "]", kNeedsAttentionText},
      {"nine entries", nine, kNeedsAttentionText},
  };
  for (const auto& c : cases) {
    Program p;
    p.store(c.stored);
    for (std::string action : {"list", "add", "open", "close", "forget"}) {
      Json reply = p.act(action, {{"id", kId1}, {"name", "New"}});
      if (c.error.empty()) {
        if (action == "list") {
          EXPECT_FALSE(reply.contains("error")) << c.name << ": " << reply.dump();
        }
      } else {
        EXPECT_EQ(reply, Json({{"error", c.error}})) << c.name << ", " << action;
      }
    }
    if (!c.error.empty()) {
      EXPECT_EQ(p.stored(), c.stored) << c.name;
      EXPECT_TRUE(p.shell.cleared_stores().empty()) << c.name;
      EXPECT_TRUE(p.shell.window_labels().empty()) << c.name;
    }
  }

  Program p;
  p.secrets->read_failure = keychain::kNotAvailable;
  EXPECT_EQ(p.act("list"), Json({{"error", "The keyring could not unlock saved WhatsApp accounts"}}));
  p.secrets->read_failure.reset();
  p.secrets->write_failure = keychain::kNotAvailable;
  EXPECT_EQ(p.act("add", {{"name", "Home"}}), Json({{"error", "The keyring could not save WhatsApp accounts"}}));
  EXPECT_TRUE(p.shell.window_labels().empty()) << "no window opens for an account that was not saved";
}

TEST(WhatsAppWebAccounts, AFailedForgetKeepsTheAccount) {
  Program p;
  p.store("[" + std::string(R"({"id":")") + kId1 + R"(","name":"Home"},{"id":")" + kId2 + R"(","name":"Work"}])");
  std::string before = p.stored();
  ASSERT_FALSE(p.act("open", {{"id", kId1}}).contains("error"));

  p.shell.set_clear_answer(false);
  EXPECT_EQ(p.act("forget", {{"id", kId1}}), Json({{"error", kClearFailedText}}));
  EXPECT_EQ(p.stored(), before);
  EXPECT_EQ(p.act("list"), listed({{kId1, "Home"}, {kId2, "Work"}}));

  // A second forget tries again.
  p.shell.set_clear_answer(true);
  EXPECT_EQ(p.act("forget", {{"id", kId1}}), listed({{kId2, "Work"}}));
  EXPECT_EQ(p.shell.cleared_stores().size(), 2u);

  // Where support cannot be found out, forget touches nothing.
  p.shell.set_site_support(std::unexpected(std::string("no answer")));
  EXPECT_EQ(p.act("forget", {{"id", kId2}}), Json({{"error", kSupportUnknownText}}));
  EXPECT_EQ(p.act("list"), listed({{kId2, "Work"}}));
}

TEST(WhatsAppWebAccounts, WindowFailuresHaveTheirTexts) {
  struct Case {
    std::string action;
    app::WindowStep step;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"open", app::WindowStep::Show, kShowFailedText},
      {"open", app::WindowStep::Unminimize, kRestoreFailedText},
      {"open", app::WindowStep::Focus, kFocusFailedText},
      {"close", app::WindowStep::Close, kCloseFailedText},
      {"forget", app::WindowStep::Close, kForgetCloseFailedText},
  };
  for (const auto& c : cases) {
    Program p;
    p.store(std::string(R"([{"id":")") + kId1 + R"(","name":"Home"}])");
    ASSERT_FALSE(p.act("open", {{"id", kId1}}).contains("error"));
    p.shell.fail_window_step(c.step);
    EXPECT_EQ(p.act(c.action, {{"id", kId1}}), Json({{"error", c.error}})) << c.action;
    EXPECT_EQ(p.act("list"), listed({{kId1, "Home"}})) << c.action;
  }

  Program p;
  p.shell.refuse_site_windows();
  EXPECT_EQ(p.act("add", {{"name", "Home"}}), Json({{"error", kOpenFailedText}}));
  EXPECT_EQ(p.act("list")["accounts"].size(), 1u) << "the account stays saved to retry";
  EXPECT_EQ(p.act("open", {{"id", kId1}}), Json({{"error", kNotFoundText}}));
  EXPECT_EQ(p.act("forget"), Json({{"error", kNotFoundText}}));
}

TEST(WhatsAppWebAccounts, OnlyTheSignedInOwner) {
  Program p;
  EXPECT_EQ(p.act("list", Json::object(), kBob), Json({{"error", kAccountChangedText}}));
  ASSERT_TRUE(ostrel_account::clear_slot(p.app, ostrel_account::kUserSlot));
  EXPECT_EQ(p.act("list"), Json({{"error", kAccountChangedText}}));
  EXPECT_EQ(p.stored(), "<none>");
}

TEST(WhatsAppWebProfiles, DerivedFromApplicationOwnerAndAccount) {
  // The compact JSON array and its escaping, checked against the digest of
  // the text written out by hand.
  struct Case {
    std::string application, owner, id, text;
  };
  const std::vector<Case> cases = {
      {"app.ostrel.test", kAda, kId1, R"(["app.ostrel.test","whatsapp-web","owner-ada",")" + std::string(kId1) + "\"]"},
      {"app.ostrel.test", "a\"b\\c/d\x01\n\u00e9", kId1,
       R"(["app.ostrel.test","whatsapp-web","a\"b\\c/d\u0001\n)" "\u00e9\",\"" + std::string(kId1) + "\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_windows::hex(profile_id(c.application, c.owner, c.id)), crypto::sha256_hex(c.text).substr(0, 32))
        << c.text;
  }
  EXPECT_NE(profile_id("app.ostrel.test", kAda, kId1), profile_id("app.ostrel.test", kBob, kId1));
  EXPECT_NE(profile_id("app.ostrel.test", kAda, kId1), profile_id("app.ostrel.other", kAda, kId1));

  // The same account id under two owners: two lists, two windows.
  Program p;
  p.store(std::string(R"([{"id":")") + kId1 + R"(","name":"Home"}])", kAda);
  ASSERT_FALSE(p.act("open", {{"id", kId1}}).contains("error"));
  p.sign_in(kBob);
  EXPECT_EQ(p.act("list", Json::object(), kBob), listed({}, kBob));
  p.store(std::string(R"([{"id":")") + kId1 + R"(","name":"Home"}])", kBob);
  ASSERT_FALSE(p.act("open", {{"id", kId1}}, kBob).contains("error"));
  EXPECT_NE(p.window_of(kId1, kAda), p.window_of(kId1, kBob));
  EXPECT_TRUE(p.shell.has_window(p.window_of(kId1, kAda)) && p.shell.has_window(p.window_of(kId1, kBob)));
}

TEST(WhatsAppWebWindow, KeepsOnlyItsOwnSiteInside) {
  struct Case {
    std::string url;
    bool stays;
    bool handed_out;
  };
  const std::vector<Case> cases = {
      {"https://web.whatsapp.com/", true, false},
      {"https://web.whatsapp.com:443/send?phone=1", true, false},
      {"https://WEB.WhatsApp.com/x", true, false},
      {"https://web.whatsapp.com:8443/", false, true},
      {"http://web.whatsapp.com/", false, true},
      {"https://faq.whatsapp.com/", false, true},
      {"https://me@web.whatsapp.com/", false, false},
      {"https://me:secret@example.com/", false, false},
      {"mailto:ada@example.com", false, true},
      {"tel:+15550100", false, true},
      {"file:///etc/passwd", false, false},
      {"data:text/html,hi", false, false},
      {"javascript:alert(1)", false, false},
  };
  Program p;
  Json added = p.act("add", {{"name", "Home"}});
  std::string window = p.window_of(added["accounts"][0]["id"]);
  for (const auto& c : cases) {
    std::size_t before = p.opener->opened().size();
    EXPECT_EQ(p.shell.navigate(window, c.url), std::optional<bool>(c.stays)) << c.url;
    EXPECT_EQ(p.opener->opened().size(), before + (c.handed_out ? 1 : 0)) << c.url;
    if (c.handed_out) {
      EXPECT_EQ(p.opener->opened().back(), c.url);
    }

    before = p.opener->opened().size();
    p.shell.request_new_window(window, c.url);
    EXPECT_EQ(p.opener->opened().size(), before + (c.stays || c.handed_out ? 1 : 0)) << c.url;
  }
  EXPECT_EQ(p.shell.window_labels(), std::vector<std::string>{window}) << "no new window ever opens";
}

TEST(WhatsAppWebWindow, CloseAllLeavesOtherWindowsAlone) {
  Program p;
  ASSERT_TRUE(p.shell.create_window(app::WindowConfig{.label = "main"}));
  ASSERT_TRUE(p.shell.create_window(app::WindowConfig{.label = "ostrel-linkedin-0123"}));
  EXPECT_TRUE(close_all(p.app));

  ASSERT_FALSE(p.act("add", {{"name", "Home"}}).contains("error"));
  ASSERT_FALSE(p.act("add", {{"name", "Work"}}).contains("error"));
  EXPECT_TRUE(close_all(p.app));
  EXPECT_EQ(p.shell.window_labels(), std::vector<std::string>({"main", "ostrel-linkedin-0123"}));
  EXPECT_EQ(p.act("list")["accounts"].size(), 2u) << "the saved accounts stay";

  ASSERT_FALSE(p.act("open", {{"id", p.act("list")["accounts"][0]["id"]}}).contains("error"));
  p.shell.fail_window_step(app::WindowStep::Close);
  EXPECT_EQ(close_all(p.app).error(), kCloseAllFailedText);
  p.shell.fail_window_step(app::WindowStep::Hide);
  EXPECT_EQ(close_all(p.app).error(), kHideAllFailedText);
}

}  // namespace
}  // namespace ostrel::whatsapp_web
