// The interface's contact commands: each hands its arguments to the body
// of the same name and answers its value or its failure text.
#include "desktop/local_store/store_bridge.h"
#include "desktop/people/ostrel_contacts/contact_reads.h"

namespace ostrel::ostrel_contacts {
namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;

CommandReply reply(Result result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

asio::awaitable<CommandReply> sync(const CommandCall& call, const Args& args) {
  co_return reply(co_await sync_desktop_contacts(call.app, args.text("expectedOwner")));
}

asio::awaitable<CommandReply> status(const CommandCall& call, const Args& args) {
  const std::string expected = args.text("expectedOwner");
  auto generation = co_await owner(call.app, expected);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  json::Json action = {{"command", "contacts_state"}};
  co_return reply(co_await local_store::request(call.app, *generation, expected, std::move(action)));
}

asio::awaitable<CommandReply> list(const CommandCall& call, const Args& args) {
  ListQuery query{args.text("query"), args.uint64("offset"), args.optional_flag("instagramOnly"),
                  args.optional_text("instagramUsername"), args.optional_flag("includeAvatars")};
  co_return reply(co_await read_desktop_contacts(call.app, args.text("expectedOwner"), std::move(query)));
}

asio::awaitable<CommandReply> detail(const CommandCall& call, const Args& args) {
  co_return reply(co_await read_desktop_contact(call.app, args.text("expectedOwner"), args.text("personId"),
                                                args.optional_flag("allowCached")));
}

asio::awaitable<CommandReply> matches(const CommandCall& call, const Args& args) {
  co_return reply(co_await read_desktop_contact_matches(call.app, args.text("expectedOwner"), args.text("kind"),
                                                        args.at("keys"), args.at("instagramIds")));
}

asio::awaitable<CommandReply> refresh(const CommandCall& call, const Args& args) {
  co_return reply(co_await refresh_desktop_contact(call.app, args.text("expectedOwner"), args.text("personId")));
}

CommandReply open(const CommandCall& call, const Args& args) {
  if (auto opened = open_ostrel_contact(call.app, args.text("personId")); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return json::Json();
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("sync_desktop_contacts", app::AsyncBody(sync));
  table.serve("desktop_contacts_status", app::AsyncBody(status));
  table.serve("read_desktop_contacts", app::AsyncBody(list));
  table.serve("read_desktop_contact", app::AsyncBody(detail));
  table.serve("read_desktop_contact_matches", app::AsyncBody(matches));
  table.serve("refresh_desktop_contact", app::AsyncBody(refresh));
  table.serve("open_ostrel_contact", app::SyncBody(open));
}

}  // namespace ostrel::ostrel_contacts
