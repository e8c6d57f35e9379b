#include "desktop/sources/messages/message_commands.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/read_frame.h"
#include "desktop/sources/messages/whatsapp_view.h"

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

template <typename Value>
using ReadResult = std::expected<Value, std::string>;
template <typename Value>
using Gather = asio::awaitable<Addition<Value>> (*)(const app::AppHandle&, const Services&);

// The reply shapes. The interface trusts a result only when it names the
// owner it expected.
Json object_reply(Json result, const std::string& owner) {
  result["owner"] = owner;
  return result;
}

Json image_reply(std::optional<std::string> image, const std::string& owner) {
  return Json{{"owner", owner}, {"image", image ? Json(std::move(*image)) : Json()}};
}

Json revision_reply(std::string revision, const std::string& owner) {
  return Json{{"owner", owner}, {"revision", std::move(revision)}};
}

ReadResult<std::string> messages_revision(const MessagesStore& store) {
  return imessage_view::change_revision(store.database);
}

// The chat list's names from Mac Contacts and from the peers themselves;
// the Mac Contacts names only while the owner lets contacts be read.
asio::awaitable<Addition<Json>> chat_names(const app::AppHandle& app, const Services& services) {
  SharedNames contacts = co_await services->contact_names(app);
  SharedNames shared = co_await services->shared_names(app);
  co_return [app, services, contacts, shared](Json& list) {
    const NameMap none;
    const NameMap& contact_map = services->readable(app, "contacts") && contacts ? *contacts : none;
    imessage_view::add_chat_names(list, contact_map, shared ? *shared : none, services->communication_key);
  };
}

// One read command: `expectedOwner` and the read's own text arguments, in
// the order named, are taken before any check runs; then the frame, then
// the reply shape.
template <typename Store, typename Value, typename... Texts>
asio::awaitable<CommandReply> read_command(const CommandCall& call, const Args& args, Services services,
                                           const SourceTexts& source, ReadResult<Value> (*read)(const Store&, Texts...),
                                           std::array<const char*, sizeof...(Texts)> arguments,
                                           Json (*reply)(Value, const std::string&), Gather<Value> gather) {
  const std::string owner = args.text("expectedOwner");
  std::array<std::string, sizeof...(Texts)> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = args.text(arguments[i]);
  auto operation = [read, texts](const Store& store) {
    return std::apply([&](const auto&... text) { return read(store, text...); }, texts);
  };
  auto gathered = [&](const app::AppHandle& app) -> asio::awaitable<Addition<Value>> {
    if (gather == nullptr) co_return Addition<Value>();
    co_return co_await gather(app, services);
  };
  auto result = co_await run<Store>(call.app, services, source, owner, operation, gathered);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return reply(std::move(*result), owner);
}

template <typename Store, typename Value, typename... Texts>
void serve(app::CommandTable& table, const Services& services, std::string_view name, const SourceTexts& source,
           ReadResult<Value> (*read)(const Store&, Texts...), std::array<const char*, sizeof...(Texts)> arguments,
           Json (*reply)(Value, const std::string&), Gather<Value> gather = nullptr) {
  table.serve(name, [services, &source, read, arguments, reply, gather](const CommandCall& call, const Args& args) {
    return read_command(call, args, services, source, read, arguments, reply, gather);
  });
}

}  // namespace

void register_commands(app::CommandTable& table) { register_commands(table, program_services()); }

void register_commands(app::CommandTable& table, std::shared_ptr<const ReaderServices> services) {
  namespace im = imessage_view;
  namespace wa = whatsapp_view;
  const SourceTexts& messages = kMessagesSource;
  const SourceTexts& whatsapp = kWhatsAppSource;
  serve(table, services, "imessage_local_chats", messages, im::chats, {}, object_reply, chat_names);
  serve(table, services, "imessage_local_conversation", messages, im::conversation, {"peer"}, object_reply);
  serve(table, services, "imessage_local_attachment", messages, im::attachment_thumbnail, {"peer", "id"}, image_reply);
  serve(table, services, "imessage_local_search", messages, im::search, {"query"}, object_reply);
  serve(table, services, "imessage_local_revision", messages, messages_revision, {}, revision_reply);
  serve(table, services, "whatsapp_local_chats", whatsapp, wa::chats, {}, object_reply);
  serve(table, services, "whatsapp_local_avatar", whatsapp, wa::avatar, {"peer"}, image_reply);
  serve(table, services, "whatsapp_local_conversation", whatsapp, wa::conversation, {"peer"}, object_reply);
  serve(table, services, "whatsapp_local_media_thumbnail", whatsapp, wa::media_thumbnail, {"peer", "id"}, image_reply);
  serve(table, services, "whatsapp_local_search", whatsapp, wa::search, {"query"}, object_reply);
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
