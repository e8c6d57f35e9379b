// Notifications through a recording service: the requests as posted and
// replaced, the texts refused, and the actions that come back (Review brings
// `main` forward and tells every window, Cancel reaches the auto-reply
// engine and shows nothing, anything outside the family is ignored).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app/app_config.h"
#include "testing/program_states.h"
#include "desktop/shell/notify.h"
#include "testing/fake_shell.h"

namespace ostrel::notify {
namespace {

using json::Json;

constexpr char kItem[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class RecordingNotifier : public Notifier {
 public:
  bool install(Response on_response) override {
    respond = std::move(on_response);
    return available;
  }
  bool post(const Request& request) override {
    if (!available) return false;
    std::erase_if(shown, [&](const Request& r) { return r.identifier == request.identifier; });
    shown.push_back(request);
    return true;
  }
  void withdraw(const std::string& request) override {
    std::erase_if(shown, [&](const Request& r) { return r.identifier == request; });
  }

  bool available = true;
  Response respond;
  std::vector<Request> shown;
};

struct Program {
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  app::AppHandle app{core};
  std::shared_ptr<RecordingNotifier> service = std::make_shared<RecordingNotifier>();
  int left_headless = 0;
  std::vector<std::string> cancelled;

  explicit Program(bool install_now = true) {
    ostrel::testing::register_program_states(core->states);
    (void)shell.create_window(app::program_config().windows.front());
    reset_for_tests();
    use_notifier(service);
    set_cancel_handler([this](const app::AppHandle&, const std::string& item) { cancelled.push_back(item); });
    if (install_now) install(app, [this](const app::AppHandle&) { ++left_headless; });
  }
  ~Program() {
    reset_for_tests();
    core->shut_down();
  }

  std::vector<Json> reviews() {
    std::vector<Json> out;
    for (const auto& e : shell.events()) {
      if (e.event == kReviewEvent) {
        EXPECT_FALSE(e.target) << "the review event goes to every window";
        out.push_back(e.payload);
      }
    }
    return out;
  }
};

TEST(Notify, PostsRequestsAndReplacesThem) {
  Program p;
  EXPECT_TRUE(show("Replies", "Ana wrote"));
  EXPECT_TRUE(show("Replies", "Ana wrote again"));
  EXPECT_TRUE(show_auto_reply(kItem, "Auto-reply", "Sending in 30 s", false));
  EXPECT_TRUE(show_auto_reply(kItem, "Auto-reply", "Needs you", true));
  EXPECT_TRUE(show_auto_reply("short", "Auto-reply", "posted all the same", false));
  ASSERT_EQ(p.service->shown.size(), 3u);

  const auto& plain = p.service->shown[0];
  EXPECT_EQ(plain.identifier, "ostrel-reply-nudge");
  EXPECT_EQ(plain.thread, "ostrel-replies");
  EXPECT_EQ(plain.body, "Ana wrote again");
  EXPECT_FALSE(plain.category);
  EXPECT_TRUE(plain.actions.empty());

  const auto& held = p.service->shown[1];
  EXPECT_EQ(held.identifier, std::string("ostrel-auto-reply-") + kItem);
  EXPECT_EQ(held.thread, "ostrel-auto-replies");
  EXPECT_EQ(held.category, "ostrel-auto-reply-needs");
  ASSERT_EQ(held.actions.size(), 1u);
  EXPECT_EQ(held.actions[0].identifier, "ostrel-auto-reply-review");
  EXPECT_EQ(held.actions[0].title, "Review");

  auto both = category_actions("ostrel-auto-reply");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].identifier, "ostrel-auto-reply-cancel");
  EXPECT_EQ(both[1].title, "Cancel");
  EXPECT_TRUE(both[1].destructive);

  withdraw(kItem);
  withdraw("unknown");
  EXPECT_EQ(p.service->shown.size(), 2u);
}

TEST(Notify, RefusesWhatCannotBeShown) {
  using namespace std::string_literals;
  Program p;
  EXPECT_FALSE(show_auto_reply("", "Auto-reply", "body", false));
  EXPECT_FALSE(show("Ti\0tle"s, "body"));
  EXPECT_FALSE(show("Title", "bo\0dy"s));
  EXPECT_FALSE(show_auto_reply(kItem, "Title", "bo\0dy"s, true));
  EXPECT_TRUE(p.service->shown.empty());

  // Without a service nothing was handed over, and callers are told so.
  p.service->available = false;
  EXPECT_FALSE(show("Replies", "Ana wrote"));
  EXPECT_FALSE(show_auto_reply(kItem, "Auto-reply", "body", false));
}

TEST(Notify, ActionsComeBackIntoTheProgram) {
  Program p;
  p.shell.hide_window("main");
  std::string request = std::string("ostrel-auto-reply-") + kItem;

  // Cancel reaches the engine and shows no window.
  p.service->respond(request, "ostrel-auto-reply-cancel");
  EXPECT_EQ(p.cancelled, std::vector<std::string>{kItem});
  EXPECT_FALSE(p.shell.window("main")->visible);
  EXPECT_TRUE(p.reviews().empty());

  // Review and a click on the body both review.
  p.service->respond(request, "ostrel-auto-reply-review");
  p.service->respond(request, "default");
  EXPECT_EQ(p.reviews(), (std::vector<Json>{{{"id", kItem}}, {{"id", kItem}}}));
  EXPECT_TRUE(p.shell.window("main")->visible);
  EXPECT_TRUE(p.shell.window("main")->focused);
  EXPECT_EQ(p.left_headless, 2);

  // Outside the family, or not an item identifier: ignored.
  for (std::string ignored : {std::string("ostrel-reply-nudge"), std::string("ostrel-auto-reply-short"),
                              std::string("ostrel-auto-reply-") + kItem + "0",
                              std::string("ostrel-auto-reply-0f8fad5b-d9cb-469f-a165-70867728950g")}) {
    p.service->respond(ignored, "ostrel-auto-reply-cancel");
    p.service->respond(ignored, "ostrel-auto-reply-review");
  }
  EXPECT_EQ(p.cancelled.size(), 1u);
  EXPECT_EQ(p.reviews().size(), 2u);
}

TEST(Notify, ActionsBeforeInstallAreIgnored) {
  Program p(false);
  on_action("review", kItem);
  on_action("cancel", kItem);
  EXPECT_TRUE(p.reviews().empty());
  EXPECT_TRUE(p.cancelled.empty());
}

}  // namespace
}  // namespace ostrel::notify
