#include "testing/fake_tray.h"

#include <algorithm>

namespace ostrel::testing {

FakeTray::~FakeTray() { ended_->store(true); }

std::expected<void, std::string> FakeTray::Entry::change(bool app::TrayItem::*field, bool value) {
  if (ended_->load()) return std::unexpected(std::string("The menu-bar item has ended"));
  std::lock_guard guard(lock_);
  item_.*field = value;
  return {};
}

std::expected<void, std::string> FakeTray::Entry::set_enabled(bool enabled) { return change(&app::TrayItem::enabled, enabled); }

std::expected<void, std::string> FakeTray::Entry::set_checked(bool checked) { return change(&app::TrayItem::checked, checked); }

app::TrayItem FakeTray::Entry::item() {
  std::lock_guard guard(lock_);
  return item_;
}

std::expected<std::shared_ptr<app::TrayEntry>, std::string> FakeTray::create_entry(const app::TrayItem& item) {
  std::lock_guard guard(lock_);
  if (std::find(failing_.begin(), failing_.end(), item.title) != failing_.end()) {
    return std::unexpected("The entry " + item.title + " cannot be made");
  }
  return std::make_shared<Entry>(item, ended_);
}

std::expected<void, std::string> FakeTray::install(const app::TrayIcon& icon,
                                                   std::vector<std::shared_ptr<app::TrayEntry>> entries,
                                                   std::function<void(const std::string& id)> chosen) {
  std::lock_guard guard(lock_);
  if (std::find(failing_.begin(), failing_.end(), "icon") != failing_.end()) {
    return std::unexpected(std::string("The icon cannot be registered"));
  }
  icon_ = icon;
  menu_.clear();
  for (auto& e : entries) menu_.push_back(std::static_pointer_cast<Entry>(e));
  chosen_ = std::move(chosen);
  return {};
}

void FakeTray::fail(std::string what) {
  std::lock_guard guard(lock_);
  failing_.push_back(std::move(what));
}

std::optional<app::TrayIcon> FakeTray::icon() {
  std::lock_guard guard(lock_);
  return icon_;
}

std::vector<app::TrayItem> FakeTray::menu() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard guard(lock_);
    entries = menu_;
  }
  std::vector<app::TrayItem> out;
  for (auto& e : entries) out.push_back(e->item());
  return out;
}

bool FakeTray::choose(const std::string& id) {
  std::function<void(const std::string&)> chosen;
  {
    std::lock_guard guard(lock_);
    chosen = chosen_;
  }
  if (!chosen) return false;
  chosen(id);
  return true;
}

std::expected<void, std::string> FakeTray::set_title(const std::optional<std::string>& title) {
  std::lock_guard guard(lock_);
  if (icon_) titles_.push_back(title);
  return {};
}

std::vector<std::optional<std::string>> FakeTray::titles() {
  std::lock_guard guard(lock_);
  return titles_;
}

}  // namespace ostrel::testing
