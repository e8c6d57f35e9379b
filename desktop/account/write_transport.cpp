// The write transports: interaction records and pending replies under the
// interactions grant, person photos and source avatars under the avatars
// grant, both through one engine.
#include <array>

#include "desktop/account/grant_sessions.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/transport_support.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

namespace {

constexpr std::array<std::string_view, 3> kWritePaths = {
    "desktop/interactions", "desktop/pending-replies", "desktop/overnight-digests"};
constexpr std::array<std::string_view, 4> kAvatarPaths = {
    "desktop/person-photo", "desktop/person-photo/complete", "desktop/source-avatars",
    "desktop/source-avatars/complete"};
constexpr std::chrono::seconds kWriteLimit{30};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& paths, std::string_view path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

bool contact_not_found(std::uint16_t status, std::string_view body) {
  if (status != 404 || body.size() > kCodeBodyLimit) return false;
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return false;
  auto error = parsed->find("error");
  return error != parsed->end() && error->is_string() && *error == "Contact not found.";
}

}  // namespace

Async<WriteReply> write_api(app::AppHandle app, std::string owner, std::string path, json::Json body) {
  if (!listed(kWritePaths, path)) co_return std::unexpected(std::string(kUnknownWriteText));
  co_return co_await write_api_body(std::move(app), std::move(owner), std::move(path), std::move(body),
                                    "ostrel-interactions", "context.write", kInteractionGrantRequired,
                                    kCodeBodyLimit);
}

Async<WriteReply> avatar_write_api(app::AppHandle app, std::string owner, std::string path, json::Json body) {
  if (!listed(kAvatarPaths, path)) co_return std::unexpected(std::string(kUnknownWriteText));
  co_return co_await write_api_body(std::move(app), std::move(owner), std::move(path), std::move(body),
                                    "ostrel-avatars", "avatars.write", kAvatarsGrantRequired, kAvatarBodyLimit);
}

Async<WriteReply> write_api_body(app::AppHandle app, std::string owner, std::string path, json::Json body,
                                 std::string slot, std::string scope, std::string missing, std::size_t body_limit) {
  std::uint64_t g0 = account_generation(app);
  auto client = http();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto session = co_await grant_session(app, owner, g0, slot, scope, missing);
  if (!session) co_return std::unexpected(std::move(session.error()));

  ServiceAddresses a = addresses(app);
  HttpRequest post = service_request(a, "POST", a.api_base() + "/" + path);
  post.bearer = session->access_token;
  post.content_type = "application/json";
  post.body = json_body(body);
  post.timeout = kWriteLimit;
  auto answer = co_await send(app, *client, std::move(post));
  if (!answer) co_return std::unexpected(std::string(kUnreachableText));

  WriteReply reply;
  reply.status = answer->status;
  reply.retry_after = retry_after(*answer);
  std::string_view text = answer->body.text();
  reply.contact_not_found = contact_not_found(reply.status, text);
  reply.code = error_code(text, kCodeBodyLimit);
  if (body_limit > kCodeBodyLimit && text.size() <= body_limit) {
    if (auto parsed = json::parse_strict(text)) reply.body = std::move(*parsed);
  }
  if (generation_moved(app, g0)) co_return std::unexpected(std::string(kAccountChangedText));
  co_return reply;
}

}  // namespace ostrel::ostrel_account
