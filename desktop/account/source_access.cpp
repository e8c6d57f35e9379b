#include "desktop/account/source_access.h"

#include <array>
#include <system_error>


namespace ostrel::source_access {

namespace {

constexpr std::array<std::string_view, 5> kKnownSources = {"messages", "whatsapp", "signal", "telegram", "contacts"};
constexpr std::array<std::string_view, 4> kArchiveSources = {"messages", "whatsapp", "instagram", "telegram"};

bool messaging(std::string_view source) { return source == "messages" || source == "whatsapp"; }

Mode parse_mode(std::string_view source, std::string_view mode) {
  if (mode == "read_only") return Mode::ReadOnly;
  if (mode == "interact" && messaging(source)) return Mode::Interact;
  return Mode::Off;
}

// Runs `work` under `lock`; an unusable lock gives `fallback`.
template <typename R, typename F>
R guarded(std::mutex& lock, R fallback, F work) {
  try {
    std::lock_guard held(lock);
    return work();
  } catch (const std::system_error&) {
    return fallback;
  }
}

}  // namespace

std::optional<std::string_view> known(std::string_view source) {
  for (auto name : kKnownSources) {
    if (name == source) return name;
  }
  return std::nullopt;
}

std::string_view mode_text(Mode mode) {
  switch (mode) {
    case Mode::ReadOnly: return "read_only";
    case Mode::Interact: return "interact";
    case Mode::Off: break;
  }
  return "off";
}

Mode SourceAccess::mode(std::string_view source) {
  if (!known(source)) return Mode::Off;
  return guarded(modes_lock_, Mode::Off, [&] {
    auto it = modes_.find(source);
    return it == modes_.end() ? Mode::Off : it->second.mode;
  });
}

bool SourceAccess::readable(std::string_view source) { return mode(source) != Mode::Off; }

bool SourceAccess::set_mode(std::string_view source, std::string_view mode_name) {
  Mode next = parse_mode(source, mode_name);
  auto name = known(source);
  if (!name) return false;
  return guarded(modes_lock_, false, [&] {
    Row& row = modes_[std::string(*name)];
    Mode before = row.mode;
    row.mode = next;
    if (next == Mode::Off) {
      bool switch_was_on = std::exchange(row.interaction_sync, false);
      return switch_was_on || before != Mode::Off;
    }
    return before != next;
  });
}

bool SourceAccess::interaction_sync(std::string_view source) {
  if (source == "instagram") {
    return guarded(instagram_lock_, false, [&] { return instagram_ && instagram_->inbox && instagram_->sync; });
  }
  if (!messaging(source)) return false;
  return guarded(modes_lock_, false, [&] {
    auto it = modes_.find(source);
    return it != modes_.end() && it->second.mode != Mode::Off && it->second.interaction_sync;
  });
}

bool SourceAccess::set_interaction_sync(std::string_view source, bool enabled) {
  auto name = known(source);
  if (!name) return false;
  return guarded(modes_lock_, false, [&] {
    Row& row = modes_[std::string(*name)];
    bool next = messaging(source) && enabled && row.mode != Mode::Off;
    return std::exchange(row.interaction_sync, next) != next;
  });
}

std::optional<InstagramEntry> SourceAccess::instagram_entry() {
  return guarded(instagram_lock_, std::optional<InstagramEntry>(), [&] { return instagram_; });
}

bool SourceAccess::instagram_inbox(std::string_view owner) {
  if (owner.empty()) return false;
  return guarded(instagram_lock_, false, [&] { return instagram_ && instagram_->owner == owner && instagram_->inbox; });
}

bool SourceAccess::instagram_sync(std::string_view owner) {
  if (owner.empty()) return false;
  return guarded(instagram_lock_, false,
                 [&] { return instagram_ && instagram_->owner == owner && instagram_->inbox && instagram_->sync; });
}

bool SourceAccess::set_instagram_inbox(std::string_view owner, bool on) {
  if (owner.empty()) return false;
  return guarded(instagram_lock_, false, [&] {
    auto before = instagram_;
    if (!instagram_ || instagram_->owner != owner) instagram_ = InstagramEntry{std::string(owner), false, false};
    instagram_->inbox = on;
    if (!on) instagram_->sync = false;
    return before != instagram_;
  });
}

bool SourceAccess::set_instagram_sync(std::string_view owner, bool on) {
  if (owner.empty()) return false;
  return guarded(instagram_lock_, false, [&] {
    auto before = instagram_;
    if (!instagram_ || instagram_->owner != owner) {
      // A new owner's inbox is off, so its sync cannot be on yet.
      instagram_ = InstagramEntry{std::string(owner), false, false};
    } else {
      instagram_->sync = on && instagram_->inbox;
    }
    return before != instagram_;
  });
}

bool SourceAccess::restore_instagram(std::string_view owner, bool inbox, bool sync) {
  if (owner.empty()) return false;
  return guarded(instagram_lock_, false, [&] {
    auto before = instagram_;
    instagram_ = InstagramEntry{std::string(owner), inbox, inbox && sync};
    return before != instagram_;
  });
}

bool SourceAccess::restore_archive(std::string_view owner, const std::vector<std::string>& sources) {
  if (owner.empty()) return false;
  ArchiveEntry next{std::string(owner), {}};
  for (const auto& source : sources) {
    if (std::find(kArchiveSources.begin(), kArchiveSources.end(), source) != kArchiveSources.end()) {
      next.sources.insert(source);
    }
  }
  return guarded(archive_lock_, false, [&] {
    bool changed = !archive_ || *archive_ != next;
    archive_ = std::move(next);
    return changed;
  });
}

bool SourceAccess::archive_allowed(std::string_view owner, std::string_view source) {
  bool listed = guarded(archive_lock_, false, [&] {
    return archive_ && archive_->owner == owner && archive_->sources.contains(std::string(source));
  });
  if (!listed) return false;
  if (source == "messages" || source == "whatsapp" || source == "telegram") return readable(source);
  if (source == "instagram") return instagram_inbox(owner);
  return false;
}

void record(const app::AppHandle& app, std::string_view source, std::string_view mode) {
  auto& access = app.state<SourceAccess>();
  if (access.set_mode(source, mode)) access.mode_changed();
}

}  // namespace ostrel::source_access
