#include "desktop/sources/instagram_dm_media/message_download.h"

#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/instagram_state.h"

namespace ostrel::instagram_dm_media {

namespace {

namespace asio = boost::asio;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

asio::awaitable<app::CommandReply> download(const app::CommandCall& call, const app::Args& args) {
  auto bytes = co_await instagram_dm_media(call.app, args.text("expectedOwner"), args.text("url"), args.text("kind"));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return app::CommandValue(std::move(*bytes));
}

}  // namespace

asio::awaitable<std::expected<Bytes, std::string>> instagram_dm_media(app::AppHandle app, std::string expected_owner,
                                                                     std::string url, std::string kind) {
  if (kind != "video" && kind != "audio") co_return fail(kUnsupportedMessageMediaText);
  auto generation = co_await instagram::media_owner_generation(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  auto address = instagram::media_url(url);
  if (!address) co_return fail(address.error());
  auto& reads = app.state<instagram::InstagramState>().dm_reads;
  if (!reads.try_lock()) co_return fail(kTwoLoadingText);
  app::AsyncLock::Guard permit(&reads);
  const bool video = kind == "video";
  const std::size_t cap = video ? instagram::kVideoLimit : kVoiceLimit;
  const instagram::MediaFetch fetch = instagram::media_fetch(app);
  const std::chrono::milliseconds limit = instagram::kVideoTimeout;
  auto fetched = co_await app.runtime().blocking([&] { return instagram::fetch_media(fetch, url, limit, cap); });
  if (!fetched) co_return fail(kMediaUnavailableText);
  if (fetched->status < 200 || fetched->status > 299) co_return fail(kMediaExpiredText);
  auto body = video ? instagram::video_body(std::move(*fetched), cap) : voice_body(std::move(*fetched), cap);
  if (!body) co_return fail(body.error());
  if (ostrel_account::account_generation(app) != *generation) co_return fail(ostrel_account::kAccountChangedText);
  co_return std::move(*body);
}

void register_commands(app::CommandTable& table) { table.serve("instagram_dm_media", app::AsyncBody(download)); }

}  // namespace ostrel::instagram_dm_media
