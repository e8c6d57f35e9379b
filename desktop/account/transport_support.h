// What the account transports share: the generation check, the token
// endpoint's renewal request and the reading of answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/account/http_client.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/session.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

bool generation_moved(const app::AppHandle& app, std::uint64_t captured);

// The refresh form for a session, POSTed to the token endpoint with the API
// base as resource. The form's buffer is wiped when the request is dropped.
HttpRequest renewal_request(const ServiceAddresses& addresses, const Session& session);

// A JSON body in a wipe-on-release buffer.
SecretBytes json_body(const json::Json& value);
std::optional<json::Json> parse_json(const SecretBytes& body);

HttpRequest service_request(const ServiceAddresses& addresses, std::string method, std::string url);

}  // namespace ostrel::ostrel_account
