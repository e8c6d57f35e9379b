#include "desktop/account/transport_support.h"

#include "desktop/account/owner_guard.h"

namespace ostrel::ostrel_account {

bool generation_moved(const app::AppHandle& app, std::uint64_t captured) {
  return account_generation(app) != captured;
}

HttpRequest service_request(const ServiceAddresses& addresses, std::string method, std::string url) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.names = ServiceNames{addresses.host, addresses.hosting_alias};
  return request;
}

HttpRequest renewal_request(const ServiceAddresses& addresses, const Session& session) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"},
      {"client_id", session.client_id},
      {"refresh_token", session.refresh_token},
      {"resource", addresses.api_base()},
  };
  std::string form = form_encode(fields);
  for (auto& field : fields) wipe(field.second);
  HttpRequest request = service_request(addresses, "POST", addresses.token_endpoint());
  request.content_type = "application/x-www-form-urlencoded";
  request.body = SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(form.data()), form.size()));
  wipe(form);
  return request;
}

SecretBytes json_body(const json::Json& value) {
  std::string text;
  json::dump_to(value, text);
  SecretBytes bytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  wipe(text);
  return bytes;
}

std::optional<json::Json> parse_json(const SecretBytes& body) {
  auto parsed = json::parse_strict(body.text());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace ostrel::ostrel_account
