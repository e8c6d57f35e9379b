#include "desktop/people/contact_links/contact_link_commands.h"

#include "desktop/people/contact_links/contact_add_handle.h"
#include "desktop/people/contact_links/contact_conversations.h"
#include "desktop/people/contact_links/peer_link_sync.h"

namespace ostrel::contact_links {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;

asio::awaitable<CommandReply> sync_link(const CommandCall& call, const Args& args) {
  co_return command_reply(co_await sync_peer_contact_link(call.app, args.text("expectedOwner"), args.text("source"),
                                                     args.text("peer"), args.text("operation"),
                                                     args.optional_text("personId")));
}

asio::awaitable<CommandReply> read_link(const CommandCall& call, const Args& args) {
  co_return command_reply(
      co_await peer_contact_link(call.app, args.text("expectedOwner"), args.text("source"), args.text("peer")));
}

asio::awaitable<CommandReply> conversations(const CommandCall& call, const Args& args) {
  co_return command_reply(co_await contact_conversations(call.app, args.text("expectedOwner"), args.text("personId"),
                                                    args.at("accessModes")));
}

asio::awaitable<CommandReply> add_handle(const CommandCall& call, const Args& args) {
  co_return command_reply(co_await contact_add_handle(call.app, args.text("expectedOwner"), args.text("personId"),
                                                 args.text("source"), args.text("peer"),
                                                 args.optional_flag("replace").value_or(false)));
}

}  // namespace

app::CommandReply command_reply(Result result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return app::CommandValue(std::move(*result));
}

void register_commands(app::CommandTable& table) {
  table.serve("sync_peer_contact_link", app::AsyncBody(sync_link));
  table.serve("peer_contact_link", app::AsyncBody(read_link));
  table.serve("contact_conversations", app::AsyncBody(conversations));
  table.serve("contact_add_handle", app::AsyncBody(add_handle));
}

}  // namespace ostrel::contact_links
