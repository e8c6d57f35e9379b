#include "desktop/messages/message_commands.h"

#include <algorithm>

#include "desktop/messages/imessage_view.h"
#include "desktop/messages/read_frame.h"

namespace ostrel::local_messages {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;
using Services = std::shared_ptr<const ReaderServices>;
using MessagesStore = imessage_view::Store;

// The interface trusts a result only when it names the owner it expected.
CommandReply with_owner(std::expected<Json, std::string> result, const std::string& owner) {
  if (!result) return std::unexpected(std::move(result.error()));
  (*result)["owner"] = owner;
  return std::move(*result);
}

CommandReply image_reply(std::expected<std::optional<std::string>, std::string> result, const std::string& owner) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json{{"owner", owner}, {"image", *result ? Json(**result) : Json()}};
}

asio::awaitable<CommandReply> imessage_chats(const CommandCall& call, const Args& args, const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto outer = co_await admit(call.app, *services, kMessagesSource, owner);
  if (!outer) co_return std::unexpected(std::move(outer.error()));
  auto read = [](const MessagesStore& store) { return imessage_view::chats(store); };
  auto list = co_await run<MessagesStore>(call.app, services, kMessagesSource, owner, read);
  if (!list) co_return std::unexpected(std::move(list.error()));
  SharedNames contacts = co_await services->contact_names(call.app);
  SharedNames shared = co_await services->shared_names(call.app);
  if (!services->live(call.app, outer->account, outer->access) ||
      !services->readable(call.app, kMessagesSource.access_key)) {
    co_return std::unexpected(std::string(kAccessChangedText));
  }
  const NameMap none;
  const NameMap& contact_map = services->readable(call.app, "contacts") && contacts ? *contacts : none;
  imessage_view::add_chat_names(*list, contact_map, shared ? *shared : none, services->communication_key);
  co_return with_owner(std::move(list), owner);
}

asio::awaitable<CommandReply> imessage_conversation(const CommandCall& call, const Args& args,
                                                    const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [peer = args.text("peer")](const MessagesStore& store) { return imessage_view::conversation(store, peer); };
  auto result = co_await run<MessagesStore>(call.app, services, kMessagesSource, owner, read);
  co_return with_owner(std::move(result), owner);
}

asio::awaitable<CommandReply> imessage_attachment(const CommandCall& call, const Args& args,
                                                  const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [peer = args.text("peer"), id = args.text("id")](const MessagesStore& store) {
    return imessage_view::attachment_thumbnail(store, peer, id);
  };
  auto result = co_await run<MessagesStore>(call.app, services, kMessagesSource, owner, read);
  co_return image_reply(std::move(result), owner);
}

template <auto Body>
app::AsyncBody bind(Services services) {
  return [services](const CommandCall& call, const Args& args) { return Body(call, args, services); };
}

}  // namespace

void register_commands(app::CommandTable& table) { register_commands(table, program_services()); }

void register_commands(app::CommandTable& table, std::shared_ptr<const ReaderServices> services) {
  table.serve("imessage_local_chats", bind<imessage_chats>(services));
  table.serve("imessage_local_conversation", bind<imessage_conversation>(services));
  table.serve("imessage_local_attachment", bind<imessage_attachment>(services));
}

}  // namespace ostrel::local_messages
