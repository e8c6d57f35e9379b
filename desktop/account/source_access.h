// The owner's access settings per message source, held in memory only and
// empty (every source off) at each start. Every feature that reads or sends
// through a source asks here first.
//
// Three independent parts, each behind its own lock, none held together:
// - the mode table: "messages", "whatsapp", "signal", "telegram" and
//   "contacts", each "off", "read_only" or "interact" (the last only for
//   Messages and WhatsApp), with the interaction-sync switch of Messages and
//   WhatsApp, which is never on while the mode is off;
// - the archive entry: which sources the message archive may upload, for
//   which owner;
// - the Instagram entry: owner, inbox switch and interaction-sync switch,
//   sync never on while the inbox is off.
// Setters answer whether their part changed; no operation fails.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_handle.h"

namespace ostrel::source_access {

enum class Mode { Off, ReadOnly, Interact };

struct InstagramEntry {
  std::string owner;
  bool inbox = false;
  bool sync = false;

  bool operator==(const InstagramEntry&) const = default;
};

struct ArchiveEntry {
  std::string owner;
  std::set<std::string> sources;

  bool operator==(const ArchiveEntry&) const = default;
};

class SourceAccess {
 public:
  bool readable(std::string_view source);
  Mode mode(std::string_view source);
  bool set_mode(std::string_view source, std::string_view mode);
  bool interaction_sync(std::string_view source);
  bool set_interaction_sync(std::string_view source, bool enabled);

  std::optional<InstagramEntry> instagram_entry();
  bool instagram_inbox(std::string_view owner);
  bool instagram_sync(std::string_view owner);
  bool set_instagram_inbox(std::string_view owner, bool on);
  bool set_instagram_sync(std::string_view owner, bool on);
  bool restore_instagram(std::string_view owner, bool inbox, bool sync);

  bool archive_allowed(std::string_view owner, std::string_view source);
  bool restore_archive(std::string_view owner, const std::vector<std::string>& sources);

  // What `record` calls after a source's mode changed (the start-up wiring
  // wakes the interaction sync with it). Set once, before any command runs.
  void on_mode_changed(std::function<void()> listener) { mode_changed_ = std::move(listener); }
  void mode_changed() const {
    if (mode_changed_) mode_changed_();
  }

  // What brings the owner's Instagram entry in step with the owner's
  // Instagram account folder (the start-up wiring fills it with the message
  // activity's restore, which lives above the readers that ask for it). Set
  // once, before any command runs; unset, asking does nothing.
  using InstagramRestorer = std::function<void(const app::AppHandle&, const std::string& owner)>;
  void on_restore_instagram(InstagramRestorer restorer) { instagram_restorer_ = std::move(restorer); }
  void ensure_instagram_restored(const app::AppHandle& app, const std::string& owner) const {
    if (instagram_restorer_) instagram_restorer_(app, owner);
  }

 private:
  struct Row {
    Mode mode = Mode::Off;
    bool interaction_sync = false;
  };

  std::mutex modes_lock_;
  std::map<std::string, Row, std::less<>> modes_;
  std::mutex archive_lock_;
  std::optional<ArchiveEntry> archive_;
  std::mutex instagram_lock_;
  std::optional<InstagramEntry> instagram_;
  std::function<void()> mode_changed_;
  InstagramRestorer instagram_restorer_;
};

// The known source of this exact name, or nothing.
std::optional<std::string_view> known(std::string_view source);
std::string_view mode_text(Mode mode);

// Sets the mode and, when it changed, tells the mode listener.
void record(const app::AppHandle& app, std::string_view source, std::string_view mode);

}  // namespace ostrel::source_access
