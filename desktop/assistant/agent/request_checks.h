// Checks of single fields of a turn request. Each gives the field as the
// turn uses it, or one short sentence for the owner; the turn request puts
// "PRE_TURN: " before the texts of the model, effort and project folder
// checks and passes the section text as it is.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::ostrel_agent {

// The life-context sections, in byte order.
inline constexpr std::array<std::string_view, 9> kSectionNames = {
    "calendar", "goals", "identity", "instagram", "memories", "mood", "patterns", "recent_interactions", "relationships"};

inline constexpr std::size_t kMaxModelNameBytes = 128;
inline constexpr std::size_t kMaxEffortBytes = 32;
inline constexpr std::size_t kMaxProjectPathBytes = 4'096;

inline constexpr char kChooseModelText[] = "Choose a model from the list";
inline constexpr char kChooseEffortText[] = "Choose an effort level from the list";
inline constexpr char kChooseSectionsText[] = "Choose supported life-context sections";
inline constexpr char kAbsoluteFolderText[] = "Choose an absolute project folder";
inline constexpr char kFolderUnavailableText[] = "Project folder is unavailable. Choose it again before sending.";
inline constexpr char kFolderNotFileText[] = "Choose a project folder, not a file";

bool section_name(std::string_view name);

// Absent or empty: none. At most 128 bytes of ASCII letters, digits and
// , - . / : = [ ] _ : the name as sent.
std::expected<std::optional<std::string>, std::string> validate_model(std::optional<std::string_view> model);

// Dropped unchecked when no model was chosen; otherwise absent or empty is
// none, and at most 32 bytes of ASCII letters, digits, _ and - pass.
std::expected<std::optional<std::string>, std::string> validate_effort(std::optional<std::string_view> effort,
                                                                       bool model_chosen);

// At most nine known names: sorted, without repeats, joined with ",".
std::expected<std::string, std::string> validate_sections(std::span<const std::string> sections);

// Absent or blank: none. An absolute path of at most 4,096 bytes that
// resolves to an existing folder: its canonical form (links resolved).
std::expected<std::optional<std::filesystem::path>, std::string> validate_project_directory(
    std::optional<std::string_view> folder);

}  // namespace ostrel::ostrel_agent
