#include "desktop/sources/message_archive/account_driver.h"

#include <set>

#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"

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
  if (reply.status >= 500) return kServerUnavailable;
  return "rejected";
}

// The keys of `answer[name]` that were sent in `batch`.
std::vector<std::string> sent_keys(const Json& answer, const char* name, const std::set<std::string>& sent) {
  std::vector<std::string> keys;
  auto it = answer.find(name);
  if (it == answer.end() || !it->is_array()) return keys;
  for (const auto& key : *it) {
    if (key.is_string() && sent.contains(key.get<std::string>())) keys.push_back(key.get<std::string>());
  }
  return keys;
}

class AccountDriver : public Driver {
 public:
  explicit AccountDriver(app::AppHandle app) : app_(std::move(app)) {}

  Outcome<ServerStatus> server_status(const std::string& owner) override {
    account::MessageCall request = call::Status{};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    ServerStatus status;
    auto sources = body->find("sources");
    if (sources != body->end() && sources->is_object()) {
      for (const auto& [source, state] : sources->items()) {
        auto generation = state.is_object() ? state.find("generation") : state.end();
        if (state.is_object() && generation != state.end() && generation->is_number_integer()) {
          status.generations[source] = generation->get<std::int64_t>();
        }
      }
    }
    co_return status;
  }

  Outcome<UploadResult> upload(const std::string& owner, const UploadBatch& batch) override {
    Json rows = Json::array();
    std::set<std::string> sent;
    for (const auto& item : batch.rows) {
      rows.push_back(item.row);
      if (auto key = item.row.find("rowKey"); key != item.row.end() && key->is_string()) sent.insert(*key);
    }
    Json payload = {{"source", batch.source}, {"accountKey", batch.account_key}, {"generation", batch.generation},
                    {"rows", std::move(rows)}};
    account::MessageCall request = call::Upload{std::move(payload)};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return UploadResult{sent_keys(*body, "synced", sent), sent_keys(*body, "dropped", sent)};
  }

  Outcome<void> relink(const std::string&, const std::string&, const Json&) override {
    co_return std::unexpected(std::string(kServerUnavailable));
  }

  Outcome<void> purge(const std::string& owner, const std::string& source) override {
    account::MessageCall request = call::DeleteSource{source};
    auto body = co_await ask(owner, std::move(request));
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return succeeded();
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

  app::AppHandle app_;
};

}  // namespace

std::shared_ptr<Driver> account_driver(app::AppHandle app) { return std::make_shared<AccountDriver>(std::move(app)); }

}  // namespace ostrel::message_archive
