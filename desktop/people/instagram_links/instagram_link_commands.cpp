#include "desktop/people/instagram_links/instagram_link_commands.h"

#include "desktop/people/contact_links/contact_link_commands.h"
#include "desktop/people/instagram_links/instagram_link_sync.h"

namespace ostrel::instagram_links {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;

asio::awaitable<CommandReply> sync_link(const CommandCall& call, const Args& args) {
  co_return contact_links::command_reply(co_await sync_instagram_contact_link(call.app, args.text("expectedOwner"),
                                                          args.text("instagramId"), args.text("username"),
                                                          args.text("operation"), args.optional_text("personId")));
}

asio::awaitable<CommandReply> local_link(const CommandCall& call, const Args& args) {
  co_return contact_links::command_reply(co_await instagram_contact_link(call.app, args.text("expectedOwner"), args.text("instagramId"),
                                                     args.text("operation"), args.optional_text("personId")));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("sync_instagram_contact_link", app::AsyncBody(sync_link));
  table.serve("instagram_contact_link", app::AsyncBody(local_link));
}

}  // namespace ostrel::instagram_links
