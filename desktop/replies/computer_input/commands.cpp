#include "desktop/replies/computer_input/commands.h"

#include "desktop/replies/computer_input/ostrel_it.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "desktop/replies/computer_input/settings.h"

namespace ostrel::computer_input {

namespace {

using app::Args;
using app::AsyncBody;
using app::CommandCall;
using app::CommandReply;
using json::Json;
namespace asio = boost::asio;

CommandReply reply_of(const std::expected<Json, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return *result;
}

CommandReply reply_of(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("computer_input_configure", AsyncBody([](const CommandCall& call, const Args& args)
                                                        -> asio::awaitable<CommandReply> {
                ConfigureRequest request{args.text("expectedOwner"), args.flag("quickAsk"), args.text("shortcut"),
                                         args.flag("ostrelIt"), args.text("trigger"), args.text("modifier"),
                                         args.text("ostrelItShortcut"), args.text("runtimeId"),
                                         args.optional_text("model"), args.flag("writingSamples")};
                co_return reply_of(co_await configure(call.app, std::move(request)));
              }));
  table.serve("computer_input_status",
              AsyncBody([](const CommandCall& call, const Args&) -> asio::awaitable<CommandReply> {
                co_return co_await status_command(call.app);
              }));
  table.serve("computer_input_request",
              AsyncBody([](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
                co_return reply_of(co_await request_permission(call.app, args.text("kind")));
              }));
  table.serve("quick_ask_submit",
              AsyncBody([](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
                auto id = quick_ask_submit(call.app, args.text("text"));
                if (!id) co_return std::unexpected(id.error());
                co_return Json(*id);
              }));
  table.serve("quick_ask_cancel",
              AsyncBody([](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
                quick_ask_cancel(call.app, args.text("requestId"));
                co_return Json(nullptr);
              }));
  table.serve("quick_ask_report",
              AsyncBody([](const CommandCall& call, const Args& args) -> asio::awaitable<CommandReply> {
                co_return reply_of(quick_ask_report(call.app, args.text("requestId"), args.text("state"),
                                                    args.optional_text("runId"), args.optional_text("message")));
              }));
  table.serve("quick_ask_hide", AsyncBody([](const CommandCall& call, const Args&) -> asio::awaitable<CommandReply> {
                quick_ask_hide(call.app);
                co_return Json(nullptr);
              }));
  table.serve("quick_ask_open_ostrel",
              AsyncBody([](const CommandCall& call, const Args&) -> asio::awaitable<CommandReply> {
                quick_ask_open_ostrel(call.app);
                co_return Json(nullptr);
              }));
  table.serve("quick_ask_ostrel_it",
              AsyncBody([](const CommandCall& call, const Args&) -> asio::awaitable<CommandReply> {
                co_return reply_of(co_await quick_ask_ostrel_it(call.app));
              }));
}

}  // namespace ostrel::computer_input
