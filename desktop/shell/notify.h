// System notifications: a plain nudge about replies, and auto-reply
// notifications about one held reply with the actions Review and Cancel.
// Notifications go through a `Notifier` (the freedesktop notification
// service on the desktop, a fake in tests); this module turns the texts into
// requests, keeps the application handle and answers the actions: Review
// brings `main` forward and tells every window which item to show, Cancel
// hands the item to the auto-reply engine.
//
// A true result of `show` or `show_auto_reply` means only that the request
// was handed to the service; false means nothing can have been shown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_handle.h"

namespace ostrel::notify {

inline constexpr char kPlainRequest[] = "ostrel-reply-nudge";
inline constexpr char kPlainThread[] = "ostrel-replies";
inline constexpr char kAutoReplyPrefix[] = "ostrel-auto-reply-";
inline constexpr char kAutoReplyThread[] = "ostrel-auto-replies";
inline constexpr char kCategoryBoth[] = "ostrel-auto-reply";
inline constexpr char kCategoryNeeds[] = "ostrel-auto-reply-needs";
inline constexpr char kReviewAction[] = "ostrel-auto-reply-review";
inline constexpr char kCancelAction[] = "ostrel-auto-reply-cancel";
inline constexpr char kReviewEvent[] = "ostrel-auto-reply-review";

struct Action {
  std::string identifier;
  std::string title;
  bool destructive = false;
};

struct Request {
  std::string identifier;  // a new request with the same identifier replaces the old one
  std::string thread;
  std::optional<std::string> category;
  std::vector<Action> actions;  // those of the category
  std::string title;
  std::string body;
};

// The platform's notification service.
class Notifier {
 public:
  // The request identifier of the notification and the identifier of the
  // chosen action (anything else, such as a click on the body, for none).
  using Response = std::function<void(const std::string& request, const std::string& action)>;

  virtual ~Notifier() = default;
  // Registers the categories' actions and keeps `on_response`; false when
  // the service cannot be reached.
  virtual bool install(Response on_response) = 0;
  // Hands the request to the service; false when it was not taken.
  virtual bool post(const Request& request) = 0;
  // Removes a delivered notification; unknown identifiers are ignored.
  virtual void withdraw(const std::string& request) = 0;
};

// The actions of a category, in their order.
std::vector<Action> category_actions(std::string_view category);

// Sets the service used from now on (before `install`); none falls back to
// the platform's own.
void use_notifier(std::shared_ptr<Notifier> notifier);

// Cancels a held auto-reply item chosen from its notification; set by the
// auto-reply engine. Until it is set a Cancel is logged and left.
using CancelHandler = std::function<void(const app::AppHandle&, const std::string& item)>;
void set_cancel_handler(CancelHandler handler);

// Keeps the first application handle, with the step that leaves headless
// mode when the owner turns to the program, and registers the actions.
using LeaveHeadless = std::function<void(const app::AppHandle&)>;
void install(const app::AppHandle& app, LeaveHeadless leave_headless);

bool show(std::string_view title, std::string_view body);
bool show_auto_reply(std::string_view item, std::string_view title, std::string_view body, bool needs_owner);
// Removes the delivered auto-reply notification of an item.
void withdraw(std::string_view item);

// An action on an auto-reply notification: "cancel" or anything else for review.
void on_action(std::string_view action, std::string_view item);

// Forgets the handle, the service and the handler (tests).
void reset_for_tests();

}  // namespace ostrel::notify
