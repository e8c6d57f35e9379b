#include "desktop/app/command_table.h"

namespace ostrel::app {

CommandTable::CommandTable() : CommandTable(command_list()) {}

CommandTable::CommandTable(std::span<const CommandSpec> list) : list_(list) {
  for (const auto& listed : list_) {
    auto params = parse_signature(listed.signature);
    if (!params) {
      problems_.push_back("command " + std::string(listed.name) + " has a bad signature: " + params.error());
      continue;
    }
    Entry entry;
    entry.listed = &listed;
    entry.params = std::move(*params);
    if (!entries_.emplace(listed.name, std::move(entry)).second) {
      problems_.push_back("command " + std::string(listed.name) + " is listed twice");
    }
  }
}

CommandTable::Entry* CommandTable::entry_for(std::string_view name, Execution execution) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    problems_.push_back("a body was registered for the unknown command " + std::string(name));
    return nullptr;
  }
  Entry& entry = it->second;
  if (entry.served()) {
    problems_.push_back("command " + std::string(name) + " has two bodies");
    return nullptr;
  }
  if (entry.listed->execution != execution) {
    problems_.push_back("command " + std::string(name) + " was registered as " +
                        (execution == Execution::Sync ? "synchronous" : "asynchronous") + ", which it is not");
    return nullptr;
  }
  return &entry;
}

void CommandTable::serve(std::string_view name, SyncBody body) {
  if (auto* entry = entry_for(name, Execution::Sync)) entry->sync_body = std::move(body);
}

void CommandTable::serve(std::string_view name, AsyncBody body) {
  if (auto* entry = entry_for(name, Execution::Async)) entry->async_body = std::move(body);
}

std::expected<void, std::string> CommandTable::check() const {
  std::vector<std::string> problems = problems_;
  std::size_t sync = 0;
  for (const auto& listed : list_) {
    if (listed.execution == Execution::Sync) ++sync;
  }
  if (list_.size() != kCommandCount) {
    problems.push_back("the command list holds " + std::to_string(list_.size()) + " commands, not " +
                       std::to_string(kCommandCount));
  }
  if (sync != kSyncCommandCount) {
    problems.push_back("the command list holds " + std::to_string(sync) + " synchronous commands, not " +
                       std::to_string(kSyncCommandCount));
  }
  if (problems.empty()) return {};
  std::string text;
  for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
  return std::unexpected(text);
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string not_available_text(Area area) { return std::string(area_name(area)) + " is not available yet"; }

}  // namespace ostrel::app
