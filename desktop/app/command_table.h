// The command table: the fixed command list with the body that each area
// registers for its commands.
//
// Areas call `serve` from their `register_commands(CommandTable&)`. A body
// of a synchronous command runs on the delivering thread; a body of an
// asynchronous one is a coroutine on the runtime. Each returns a value or a
// short user-facing failure text, and never sees the reply handle. A command
// whose area has not registered a body answers "<area> is not available yet"
// instead of a made-up result.
//
// `check` is run once at start-up: the list must hold its full set of names
// and synchronous commands, and every registered body must belong to a
// listed command of the same execution, once.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/arguments.h"
#include "desktop/app/command_list.h"
#include "desktop/app/shell.h"

namespace ostrel::app {

// What a body learns of its call besides the arguments.
struct CommandCall {
  AppHandle app;
  std::string webview;  // label of the calling web view
};

using SyncBody = std::function<CommandReply(const CommandCall&, const Args&)>;
// The router keeps the call and the arguments alive until the body's
// coroutine has finished, so a body may hold on to the references.
using AsyncBody = std::function<boost::asio::awaitable<CommandReply>(const CommandCall&, const Args&)>;

class CommandTable {
 public:
  struct Entry {
    const CommandSpec* listed = nullptr;
    std::vector<Param> params;
    SyncBody sync_body;
    AsyncBody async_body;
    bool served() const { return sync_body || async_body; }
  };

  // Builds the table from the fixed command list; a signature that does not
  // parse is recorded as a problem for `check`.
  CommandTable();
  explicit CommandTable(std::span<const CommandSpec> list);

  void serve(std::string_view name, SyncBody body);
  void serve(std::string_view name, AsyncBody body);

  std::expected<void, std::string> check() const;

  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const CommandSpec> list() const { return list_; }

 private:
  Entry* entry_for(std::string_view name, Execution execution);

  std::span<const CommandSpec> list_;
  std::unordered_map<std::string_view, Entry> entries_;
  std::vector<std::string> problems_;
};

// The failure text of a command whose area is not built yet.
std::string not_available_text(Area area);

}  // namespace ostrel::app
