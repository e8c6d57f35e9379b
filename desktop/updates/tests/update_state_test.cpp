// The four steps on the shared update slot: which versions are downloaded,
// which saved archive a new check result replaces, when an installation may
// start and what a failed one leaves behind.
#include <string>

#include <gtest/gtest.h>

#include "desktop/updates/update_state.h"

namespace ostrel::app_update {
namespace {

PendingUpdate pending(const std::string& version) { return {version, "0.1.1", std::nullopt, "https://x/a", "sig"}; }
UpdateNotice notice(const std::string& version, bool downloaded) {
  return {version, "0.1.1", std::nullopt, downloaded, std::nullopt};
}
SavedArchive saved(const std::string& path, std::uint8_t first_byte = 1) {
  SavedArchive s{path, {}};
  s.digest[0] = first_byte;
  return s;
}

Slot slot_with(const std::string& version, bool has_saved, bool installing = false) {
  Slot slot;
  slot.update = pending(version);
  if (has_saved) slot.saved = saved("/u/" + version);
  slot.notice = notice(version, has_saved);
  slot.installing = installing;
  return slot;
}

TEST(UpdateSlot, DownloadsWhatIsNotSavedAndNothingWhileInstalling) {
  struct Case {
    const char* name;
    Slot slot;
    std::string found;
    bool download;
  };
  const Case cases[] = {
      {"empty slot", Slot{}, "2.0.0", true},
      {"the same version saved", slot_with("2.0.0", true), "2.0.0", false},
      {"the same version whose download failed", slot_with("2.0.0", false), "2.0.0", true},
      {"a newer version than the saved one", slot_with("2.0.0", true), "2.1.0", true},
      {"installing", slot_with("2.0.0", false, true), "2.1.0", false},
      {"installing the same saved version", slot_with("2.0.0", true, true), "2.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(should_download(c.slot, c.found), c.download) << c.name;
}

TEST(UpdateSlot, AStoredCheckReplacesTheSavedArchiveUnlessItIsTheSameFile) {
  struct Case {
    const char* name;
    std::optional<SavedArchive> before;
    std::optional<SavedArchive> after;
    std::optional<std::string> replaced;
  };
  const Case cases[] = {
      {"nothing saved before", std::nullopt, saved("/u/b"), std::nullopt},
      {"another file", saved("/u/a"), saved("/u/b"), "/u/a"},
      {"the same file with another digest", saved("/u/a", 1), saved("/u/a", 2), "/u/a"},
      {"the same file and digest", saved("/u/a"), saved("/u/a"), std::nullopt},
      {"the new download failed", saved("/u/a"), std::nullopt, "/u/a"},
  };
  for (const auto& c : cases) {
    Slot slot;
    slot.update = pending("1.0.0");
    slot.saved = c.before;
    slot.installing = true;
    auto replaced = store_check(slot, pending("2.0.0"), c.after, notice("2.0.0", c.after.has_value()));
    EXPECT_EQ(replaced ? std::optional(replaced->path.string()) : std::nullopt, c.replaced) << c.name;
    EXPECT_EQ(slot.update->version, "2.0.0") << c.name;
    EXPECT_EQ(slot.saved.has_value(), c.after.has_value()) << c.name;
    EXPECT_EQ(slot.notice->downloaded, c.after.has_value()) << c.name;
    EXPECT_TRUE(slot.installing) << c.name << ": a stored check leaves a running installation alone";
  }
}

TEST(UpdateSlot, AnInstallationStartsOnlyForTheReadyVersionAndOnlyOnce) {
  struct Case {
    const char* name;
    Slot slot;
    std::string version;
    std::string refusal;  // empty: it starts
  };
  const Case cases[] = {
      {"nothing found yet", Slot{}, "2.0.0", kNotReadyText},
      {"already installing", slot_with("2.0.0", true, true), "2.0.0", kAlreadyInstallingText},
      {"replaced by a newer version", slot_with("2.1.0", true), "2.0.0",
       "Ostrel 2.1.0 replaced this update. Review the new version first."},
      {"ready and saved", slot_with("2.0.0", true), "2.0.0", ""},
      {"ready, download failed", slot_with("2.0.0", false), "2.0.0", ""},
  };
  for (const auto& c : cases) {
    Slot slot = c.slot;
    Slot before = slot;
    auto started = begin_install(slot, c.version);
    if (c.refusal.empty()) {
      ASSERT_TRUE(started) << c.name;
      EXPECT_TRUE(slot.installing) << c.name;
      EXPECT_EQ(started->update.version, c.version) << c.name;
      EXPECT_EQ(started->saved.has_value(), before.saved.has_value()) << c.name;
      EXPECT_EQ(begin_install(slot, c.version).error(), kAlreadyInstallingText) << c.name;
    } else {
      EXPECT_EQ(started.error(), c.refusal) << c.name;
      EXPECT_EQ(slot.installing, before.installing) << c.name;
      EXPECT_EQ(slot.saved.has_value(), before.saved.has_value()) << c.name;
    }
  }
}

TEST(UpdateSlot, AFailedInstallationKeepsOrForgetsTheSavedArchive) {
  for (bool forget : {false, true}) {
    Slot slot = slot_with("2.0.0", true, true);
    install_failed(slot, forget, "could not");
    EXPECT_FALSE(slot.installing);
    EXPECT_EQ(slot.saved.has_value(), !forget);
    EXPECT_EQ(slot.notice->downloaded, !forget);
    EXPECT_EQ(slot.notice->error, std::optional<std::string>("could not"));
    EXPECT_TRUE(slot.update);
  }
}

}  // namespace
}  // namespace ostrel::app_update
