#include "desktop/messages/message_commands.h"

#include <algorithm>

#include "desktop/messages/imessage_view.h"
#include "desktop/messages/read_frame.h"
#include "desktop/messages/whatsapp_view.h"

namespace ostrel::local_messages {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;
using Services = std::shared_ptr<const ReaderServices>;
using MessagesStore = imessage_view::Store;
using WhatsAppStore = whatsapp_view::Store;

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

asio::awaitable<CommandReply> imessage_search(const CommandCall& call, const Args& args, const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [query = args.text("query")](const MessagesStore& store) { return imessage_view::search(store, query); };
  auto result = co_await run<MessagesStore>(call.app, services, kMessagesSource, owner, read);
  co_return with_owner(std::move(result), owner);
}

asio::awaitable<CommandReply> imessage_revision(const CommandCall& call, const Args& args, const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [](const MessagesStore& store) { return imessage_view::change_revision(store.database); };
  auto result = co_await run<MessagesStore>(call.app, services, kMessagesSource, owner, read);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return Json{{"owner", owner}, {"revision", std::move(*result)}};
}

asio::awaitable<CommandReply> whatsapp_chats(const CommandCall& call, const Args& args, const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [](const WhatsAppStore& store) { return whatsapp_view::chats(store); };
  auto result = co_await run<WhatsAppStore>(call.app, services, kWhatsAppSource, owner, read);
  co_return with_owner(std::move(result), owner);
}

asio::awaitable<CommandReply> whatsapp_avatar(const CommandCall& call, const Args& args, const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [peer = args.text("peer")](const WhatsAppStore& store) { return whatsapp_view::avatar(store, peer); };
  auto result = co_await run<WhatsAppStore>(call.app, services, kWhatsAppSource, owner, read);
  co_return image_reply(std::move(result), owner);
}

asio::awaitable<CommandReply> whatsapp_conversation(const CommandCall& call, const Args& args,
                                                    const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [peer = args.text("peer")](const WhatsAppStore& store) {
    return whatsapp_view::conversation(store, peer);
  };
  auto result = co_await run<WhatsAppStore>(call.app, services, kWhatsAppSource, owner, read);
  co_return with_owner(std::move(result), owner);
}

asio::awaitable<CommandReply> whatsapp_media_thumbnail(const CommandCall& call, const Args& args,
                                                       const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [peer = args.text("peer"), id = args.text("id")](const WhatsAppStore& store) {
    return whatsapp_view::media_thumbnail(store, peer, id);
  };
  auto result = co_await run<WhatsAppStore>(call.app, services, kWhatsAppSource, owner, read);
  co_return image_reply(std::move(result), owner);
}

asio::awaitable<CommandReply> whatsapp_search(const CommandCall& call, const Args& args, const Services& services) {
  const std::string owner = args.text("expectedOwner");
  auto read = [query = args.text("query")](const WhatsAppStore& store) { return whatsapp_view::search(store, query); };
  auto result = co_await run<WhatsAppStore>(call.app, services, kWhatsAppSource, owner, read);
  co_return with_owner(std::move(result), owner);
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
  table.serve("imessage_local_search", bind<imessage_search>(services));
  table.serve("imessage_local_revision", bind<imessage_revision>(services));
  table.serve("whatsapp_local_chats", bind<whatsapp_chats>(services));
  table.serve("whatsapp_local_avatar", bind<whatsapp_avatar>(services));
  table.serve("whatsapp_local_conversation", bind<whatsapp_conversation>(services));
  table.serve("whatsapp_local_media_thumbnail", bind<whatsapp_media_thumbnail>(services));
  table.serve("whatsapp_local_search", bind<whatsapp_search>(services));
}

}  // namespace ostrel::local_messages

namespace ostrel::imessage_view {

boost::asio::awaitable<std::vector<std::string>> own_sent_samples(
    const app::AppHandle& app, const std::shared_ptr<const local_messages::ReaderServices>& services,
    const std::string& expected_owner, std::size_t count) {
  const std::size_t limit = std::min(count, kMaxSamples);
  if (limit == 0) co_return std::vector<std::string>();
  auto read = [limit](const Store& store) { return sent_samples(store, limit); };
  auto samples = co_await local_messages::run<Store>(app, services, local_messages::kMessagesSource, expected_owner,
                                                     read);
  // The writing action goes on without examples whatever stopped them.
  if (!samples) co_return std::vector<std::string>();
  co_return std::move(*samples);
}

boost::asio::awaitable<std::vector<std::string>> own_sent_samples(const app::AppHandle& app,
                                                                  const std::string& expected_owner,
                                                                  std::size_t count) {
  const auto services = local_messages::program_services();
  co_return co_await own_sent_samples(app, services, expected_owner, count);
}

}  // namespace ostrel::imessage_view
