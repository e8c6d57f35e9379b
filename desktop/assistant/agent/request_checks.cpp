#include "desktop/assistant/agent/request_checks.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::ostrel_agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModelPunctuation = ",-./:=[]_";
constexpr std::string_view kEffortPunctuation = "_-";

bool made_of(std::string_view text, std::string_view punctuation) {
  return std::ranges::all_of(text, [&](char c) { return ascii_alnum(c) || punctuation.find(c) != std::string_view::npos; });
}

}  // namespace

bool section_name(std::string_view name) { return std::ranges::find(kSectionNames, name) != kSectionNames.end(); }

std::expected<std::optional<std::string>, std::string> validate_model(std::optional<std::string_view> model) {
  if (!model || model->empty()) return std::nullopt;
  if (model->size() > kMaxModelNameBytes || !made_of(*model, kModelPunctuation)) {
    return std::unexpected(std::string(kChooseModelText));
  }
  return std::string(*model);
}

std::expected<std::optional<std::string>, std::string> validate_effort(std::optional<std::string_view> effort,
                                                                       bool model_chosen) {
  if (!effort || effort->empty() || !model_chosen) return std::nullopt;
  if (effort->size() > kMaxEffortBytes || !made_of(*effort, kEffortPunctuation)) {
    return std::unexpected(std::string(kChooseEffortText));
  }
  return std::string(*effort);
}

std::expected<std::string, std::string> validate_sections(std::span<const std::string> sections) {
  if (sections.size() > kSectionNames.size() || !std::ranges::all_of(sections, section_name)) {
    return std::unexpected(std::string(kChooseSectionsText));
  }
  std::vector<std::string_view> sorted(sections.begin(), sections.end());
  std::ranges::sort(sorted);
  auto repeats = std::ranges::unique(sorted);
  sorted.erase(repeats.begin(), repeats.end());
  std::string joined;
  for (std::string_view name : sorted) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  return joined;
}

std::expected<std::optional<fs::path>, std::string> validate_project_directory(std::optional<std::string_view> folder) {
  if (!folder || runtimes::local::trim_white_space(*folder).empty()) return std::nullopt;
  // A NUL byte would end the path early at the system call, so the folder
  // resolved would not be the one named.
  if (folder->size() > kMaxProjectPathBytes || !folder->starts_with('/') ||
      folder->find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kAbsoluteFolderText));
  }
  std::error_code error;
  fs::path canonical = fs::canonical(fs::path(*folder), error);
  if (error) return std::unexpected(std::string(kFolderUnavailableText));
  if (!fs::is_directory(canonical, error)) {
    return std::unexpected(std::string(error ? kFolderUnavailableText : kFolderNotFileText));
  }
  return canonical;
}

}  // namespace ostrel::ostrel_agent
