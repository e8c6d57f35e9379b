#include "desktop/sources/message_archive/account_driver.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/crypto.h"
#include "desktop/account/http_client.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/message_archive/instagram_archive.h"
#include "desktop/sources/message_archive/service_answers.h"

namespace ostrel::message_archive {

namespace {

namespace account = ostrel_account;
namespace call = ostrel_account::message_call;

// A transport failure as the run error code the engine records.
std::string transport_error(const std::string& text) {
  if (text == account::kUnreachableText) return "offline";
  if (text == account::kUnavailableText) return kServerUnavailable;
  if (text == account::kAccountChangedText) return "account_changed";
  if (text == account::kMessagesGrantRequired) return "needs_consent";
  return "rejected";
}

// A refusal of the service: its own code when it gave one.
std::string refusal(const account::MessageReply& reply) {
  if (reply.code && !reply.code->empty()) return *reply.code;
  if (reply.status == 429) return "rate_limited";
  if (reply.status == 409) return "consent_fenced";
  if (reply.status == 401 || reply.status == 403) return "needs_consent";
  if (reply.status >= 500) return kServerUnavailable;
  return "rejected";
}

std::string key_of(const std::string& row, std::int64_t position) { return row + "/" + std::to_string(position); }

class AccountDriver : public Driver {
 public:
  explicit AccountDriver(app::AppHandle app) : app_(std::move(app)) {}

  Outcome<ServerStatus> server_status(const std::string& owner) override {
    account::MessageCall request = call::Status{};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return read_status(*body);
  }

  Outcome<UploadResult> upload(const std::string& owner, const UploadBatch& batch) override {
    std::set<std::string> sent;
    std::map<std::string, const UploadMedia*> contents;  // by row key and position
    for (const auto& item : batch.rows) {
      const std::string* key = item.row.contains("rowKey") && item.row["rowKey"].is_string()
                                   ? &item.row["rowKey"].get_ref<const std::string&>()
                                   : nullptr;
      if (key == nullptr) continue;
      sent.insert(*key);
      for (const auto& media : item.media) {
        if (media.content && media.entry.is_object() && media.entry.value("position", Json()).is_number_integer()) {
          contents[key_of(*key, media.entry["position"].get<std::int64_t>())] = &media;
        }
      }
    }
    account::MessageCall request = call::Upload{batch_payload(batch)};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    BatchAnswer answer = read_batch_answer(*body, sent, app_.options().storage_host.value_or(""));

    // The media the service still wants, each PUT to its signed address;
    // a row whose media did not all arrive stays queued for a later try.
    Json done = Json::array();
    std::set<std::string> wanting;
    for (const auto& wanted : answer.wanted) {
      wanting.insert(wanted.row_key);
      auto found = contents.find(key_of(wanted.row_key, wanted.position));
      if (found == contents.end() || found->second->entry.value("sha256", std::string()) != wanted.sha256) continue;
      auto put = co_await put_media(wanted.url, *found->second);
      if (put) done.push_back({{"rowKey", wanted.row_key}, {"position", wanted.position}, {"sha256", wanted.sha256}});
    }
    UploadResult result;
    result.dropped = answer.settled.dropped;
    for (const auto& key : answer.settled.synced) {
      if (!wanting.contains(key)) result.synced.push_back(key);
    }
    std::set<std::string> whole_rows;
    if (!done.empty()) {
      Json payload = {{"source", batch.source}, {"accountKey", batch.account_key}, {"generation", batch.generation},
                      {"items", std::move(done)}};
      account::MessageCall complete = call::MediaComplete{std::move(payload)};
      auto completed = co_await ask(owner, std::move(complete));
      if (completed) {
        for (auto& key : read_completion(*completed, wanting)) whole_rows.insert(std::move(key));
      }
    }
    for (const auto& key : wanting) {
      if (whole_rows.contains(key)) {
        result.synced.push_back(key);
      } else if (std::find(result.dropped.begin(), result.dropped.end(), key) == result.dropped.end()) {
        result.failed.push_back(key);
      }
    }
    co_return result;
  }

  Outcome<void> relink(const std::string& owner, const std::string& source, const Json& relinks) override {
    Json rows = Json::array();
    std::string account_key;
    for (const auto& row : relinks) {
      if (!row.is_object() || !row.value("threadKey", Json()).is_string()) continue;
      account_key = row.value("accountKey", account_key);
      rows.push_back({{"threadKey", row["threadKey"]}, {"personId", row.value("personId", Json())},
                      {"updatedAt", row.value("updatedAt", Json())}});
    }
    Json payload = {{"source", source}, {"accountKey", account_key}, {"relinks", std::move(rows)}};
    account::MessageCall request = call::Relink{std::move(payload)};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return succeeded();
  }

  Outcome<void> purge(const std::string& owner, const std::string& source) override {
    account::MessageCall request = call::DeleteSource{source};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return succeeded();
  }

  Outcome<std::int64_t> consent(const std::string& owner, const std::string& source,
                                const std::string& account_key) override {
    account::MessageCall request = call::Consent{account_key, source};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    ServerStatus read = read_status(Json{{"sources", {{source, *body}}}});
    auto found = read.generations.find(source);
    if (found == read.generations.end()) co_return std::unexpected(std::string("rejected"));
    co_return found->second;
  }

 private:
  // One call's answer: its JSON object when the service took it, else the
  // run error code.
  Outcome<Json> ask(const std::string& owner, account::MessageCall request) {
    auto reply = co_await account::message_api(app_, owner, std::move(request));
    if (!reply) co_return std::unexpected(transport_error(reply.error()));
    if (reply->status < 200 || reply->status > 299) co_return std::unexpected(refusal(*reply));
    if (!reply->body || !reply->body->is_object()) co_return std::unexpected(std::string("rejected"));
    co_return std::move(*reply->body);
  }

  Outcome<void> put_media(const std::string& url, const UploadMedia& media) {
    auto client = account::http();
    if (!client) co_return std::unexpected(std::string("offline"));
    account::HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.content_type = media.entry.value("mime", std::string("application/octet-stream"));
    request.headers = {{"x-upsert", "true"}};
    const std::string& bytes = *media.content;
    request.body = SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    request.timeout = kMediaUploadLimit;
    request.body_limit = 65'536;
    auto answer = co_await account::send(app_, *client, std::move(request));
    if (!answer) co_return std::unexpected(std::string("offline"));
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(std::string("rejected"));
    co_return succeeded();
  }

  app::AppHandle app_;
};

// What the service keeps of one media entry: its kind, size and digest
// when the bytes are here and match, else the reason it cannot be had.
Json media_payload(const UploadMedia& media) {
  const Json& entry = media.entry;
  Json position = entry.is_object() ? entry.value("position", Json()) : Json();
  if (entry.is_object() && entry.value("state", std::string()) == "unavailable") {
    return {{"position", position}, {"state", "unavailable"}, {"reason", entry.value("reason", Json())}};
  }
  const std::string sha = entry.is_object() ? entry.value("sha256", std::string()) : std::string();
  if (!media.content || crypto::sha256_hex(*media.content) != sha) {
    return {{"position", position}, {"state", "unavailable"}, {"reason", "unreadable"}};
  }
  return {{"position", position}, {"mime", entry.value("mime", Json())}, {"bytes", media.content->size()},
          {"sha256", sha}};
}

}  // namespace

Json batch_payload(const UploadBatch& batch) {
  Json rows = Json::array();
  for (const auto& item : batch.rows) {
    Json row = item.row;
    if (row.is_object()) row.erase("attempts");
    Json media = Json::array();
    for (const auto& m : item.media) media.push_back(media_payload(m));
    if (row.is_object()) row["media"] = std::move(media);
    rows.push_back(std::move(row));
  }
  return {{"source", batch.source}, {"accountKey", batch.account_key}, {"generation", batch.generation},
          {"rows", std::move(rows)}};
}

std::shared_ptr<Driver> account_driver(app::AppHandle app) { return std::make_shared<AccountDriver>(std::move(app)); }

void install(const app::AppHandle& app) {
  auto& slot = app.state<MessageArchiveState>().driver;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.value || !*slot.value) slot.value = account_driver(app);
  }
  register_instagram_media(app);
}

}  // namespace ostrel::message_archive
