#include "desktop/sources/instagram/bridge_commands.h"

#include "desktop/sources/instagram/media.h"
#include "desktop/sources/instagram/operation.h"
#include "desktop/sources/instagram/plans.h"
#include "desktop/sources/instagram/sending.h"
#include "desktop/sources/instagram/setup_commands.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;

app::CommandReply reply(std::expected<json::Json, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return app::CommandValue(std::move(*result));
}

asio::awaitable<app::CommandReply> setup(const app::CommandCall& call, const app::Args&) {
  co_return reply(co_await instagram_setup(call.app));
}

asio::awaitable<app::CommandReply> sign_in(const app::CommandCall& call, const app::Args& args) {
  co_return reply(co_await instagram_sign_in(call.app, args.text("expectedOwner"), args.text("username")));
}

asio::awaitable<app::CommandReply> operation(const app::CommandCall& call, const app::Args& args) {
  OperationRequest request = operation_request(args);
  co_return reply(co_await instagram_operation(call.app, std::move(request)));
}

asio::awaitable<app::CommandReply> status(const app::CommandCall& call, const app::Args& args) {
  co_return reply(co_await instagram_send_status(call.app, args.text("expectedOwner")));
}

asio::awaitable<app::CommandReply> set(const app::CommandCall& call, const app::Args& args) {
  co_return reply(co_await instagram_send_set(call.app, args.text("expectedOwner"), args.flag("enabled")));
}

asio::awaitable<app::CommandReply> plans(const app::CommandCall& call, const app::Args& args) {
  PlansRequest request{args.text("expectedOwner"), args.text("instagramAccount"), args.text("operation"),
                       args.optional_text("id"), std::nullopt};
  if (args.has("plan")) request.plan = args.at("plan");
  co_return reply(co_await instagram_plans(call.app, std::move(request)));
}

asio::awaitable<app::CommandReply> image(const app::CommandCall& call, const app::Args& args) {
  co_return reply(co_await instagram_image(call.app, args.text("url"), args.optional_text("expectedOwner"),
                                           args.optional_text("purpose")));
}

asio::awaitable<app::CommandReply> video(const app::CommandCall& call, const app::Args& args) {
  auto bytes = co_await instagram_video(call.app, args.text("expectedOwner"), args.text("url"), args.text("expiresAt"));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return app::CommandValue(std::move(*bytes));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("instagram_setup", app::AsyncBody(setup));
  table.serve("instagram_sign_in", app::AsyncBody(sign_in));
  table.serve("instagram_operation", app::AsyncBody(operation));
  table.serve("instagram_send_status", app::AsyncBody(status));
  table.serve("instagram_send_set", app::AsyncBody(set));
  table.serve("instagram_plans", app::AsyncBody(plans));
  table.serve("instagram_image", app::AsyncBody(image));
  table.serve("instagram_video", app::AsyncBody(video));
}

}  // namespace ostrel::instagram
