#include "desktop/assistant/agent/request_checks.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace ostrel::ostrel_agent {
namespace {

namespace fs = std::filesystem;

// Outcome of one check: the value it gives, or its error text.
struct Outcome {
  std::optional<std::string> value;
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

template <typename T>
Outcome outcome(const std::expected<std::optional<T>, std::string>& result) {
  if (!result) return {std::nullopt, result.error()};
  if (!*result) return {};
  if constexpr (std::is_same_v<T, fs::path>) {
    return {(*result)->string(), ""};
  } else {
    return {**result, ""};
  }
}

void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.value ? *o.value : "none") << " / " << o.error; }

struct FieldCase {
  std::string name;
  std::optional<std::string> sent;
  bool model_chosen;  // for efforts
  Outcome expected;
};

TEST(ValidateModel, KeepsListedNamesAndRefusesOthers) {
  const FieldCase cases[] = {
      {"absent", std::nullopt, false, {}},
      {"empty", "", false, {}},
      {"plain", "gpt-6.1-sol", false, {"gpt-6.1-sol", ""}},
      {"every allowed sign", "a,b-c.d/e:f=g[h]_i", false, {"a,b-c.d/e:f=g[h]_i", ""}},
      {"128 bytes", std::string(128, 'm'), false, {std::string(128, 'm'), ""}},
      {"129 bytes", std::string(129, 'm'), false, {std::nullopt, kChooseModelText}},
      {"space", "two words", false, {std::nullopt, kChooseModelText}},
      {"non-ASCII letter", "mod\xC3\xA9le", false, {std::nullopt, kChooseModelText}},
      {"at sign is a local-model sign only", "org@v1", false, {std::nullopt, kChooseModelText}},
  };
  for (const auto& c : cases) {
    auto sent = c.sent ? std::optional<std::string_view>(*c.sent) : std::nullopt;
    EXPECT_EQ(outcome(validate_model(sent)), c.expected) << c.name;
  }
}

TEST(ValidateEffort, ChecksOnlyWithAChosenModel) {
  const FieldCase cases[] = {
      {"absent", std::nullopt, true, {}},
      {"empty", "", true, {}},
      {"plain", "high", true, {"high", ""}},
      {"underscore and dash", "x_high-2", true, {"x_high-2", ""}},
      {"32 bytes", std::string(32, 'e'), true, {std::string(32, 'e'), ""}},
      {"33 bytes", std::string(33, 'e'), true, {std::nullopt, kChooseEffortText}},
      {"dot", "1.5", true, {std::nullopt, kChooseEffortText}},
      {"33 bytes without a model", std::string(33, 'e'), false, {}},
      {"invalid without a model", "no such effort!", false, {}},
      {"valid without a model", "high", false, {}},
  };
  for (const auto& c : cases) {
    auto sent = c.sent ? std::optional<std::string_view>(*c.sent) : std::nullopt;
    EXPECT_EQ(outcome(validate_effort(sent, c.model_chosen)), c.expected) << c.name;
  }
}

TEST(ValidateSections, SortsAndJoinsKnownNames) {
  struct Case {
    std::string name;
    std::vector<std::string> sent;
    Outcome expected;
  };
  const Case cases[] = {
      {"none", {}, {"", ""}},
      {"repeat removed", {"mood", "goals", "mood"}, {"goals,mood", ""}},
      {"all nine", {kSectionNames.rbegin(), kSectionNames.rend()},
       {"calendar,goals,identity,instagram,memories,mood,patterns,recent_interactions,relationships", ""}},
      {"ten entries", {"mood", "mood", "mood", "mood", "mood", "mood", "mood", "mood", "mood", "mood"},
       {std::nullopt, kChooseSectionsText}},
      {"other letter case", {"Mood"}, {std::nullopt, kChooseSectionsText}},
      {"unknown", {"health"}, {std::nullopt, kChooseSectionsText}},
  };
  for (const auto& c : cases) {
    auto result = validate_sections(c.sent);
    Outcome got = result ? Outcome{*result, ""} : Outcome{std::nullopt, result.error()};
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ValidateProjectDirectory, ResolvesExistingFoldersOnly) {
  testing::TempFolder root("project");
  fs::path real = fs::canonical(root.path());
  fs::create_directory(real / "app");
  std::ofstream(real / "notes.txt") << "x";
  fs::create_directory_symlink(real / "app", real / "link");
  fs::create_directory(real / "gone");
  fs::remove(real / "gone");

  const FieldCase cases[] = {
      {"absent", std::nullopt, false, {}},
      {"blank", " \t\n", false, {}},
      {"folder", (real / "app").string(), false, {(real / "app").string(), ""}},
      {"through a link", (real / "link").string(), false, {(real / "app").string(), ""}},
      {"dot segments", (real / "app" / ".." / "app").string(), false, {(real / "app").string(), ""}},
      {"relative", "app", false, {std::nullopt, kAbsoluteFolderText}},
      {"4097 bytes", "/" + std::string(4096, 'a'), false, {std::nullopt, kAbsoluteFolderText}},
      {"NUL inside", (real / "app").string() + std::string(1, '\0') + "/etc", false,
       {std::nullopt, kAbsoluteFolderText}},
      {"deleted", (real / "gone").string(), false, {std::nullopt, kFolderUnavailableText}},
      {"file", (real / "notes.txt").string(), false, {std::nullopt, kFolderNotFileText}},
  };
  for (const auto& c : cases) {
    auto sent = c.sent ? std::optional<std::string_view>(*c.sent) : std::nullopt;
    EXPECT_EQ(outcome(validate_project_directory(sent)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::ostrel_agent
