#include "testing/local_account_process.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "core/base64.h"
#include "core/crypto.h"
#include "testing/loopback_post.h"

namespace ostrel::testing {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr char kRedirect[] = "http://127.0.0.1:5555/callback";
constexpr char kVerifier[] = "local-account-service-test-verifier-0123456789abcdef";

std::string exchange(const LocalAccountProcess& s, const std::string& code, const std::string& client_id,
                     const std::string& resource) {
  LoopbackCall token;
  token.url = s.address + "/api/oauth/token";
  token.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  token.body = "grant_type=authorization_code&code=" + code + "&client_id=" + client_id +
               "&redirect_uri=" + kRedirect + "&code_verifier=" + kVerifier + "&resource=" + resource;
  auto answer = json::parse_strict(loopback_post(token).body);
  return answer ? answer->value("access_token", "") : "";
}

std::string challenge() {
  auto digest = crypto::sha256(crypto::as_bytes(std::string_view(kVerifier)));
  std::string out = base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// A form or query value with everything but unreserved characters escaped.
std::string form_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<LocalAccountProcess> start_local_account(const fs::path& state, const std::vector<std::string>& extra,
                                                       std::string* stderr_text) {
  const char* bin = std::getenv("OSTREL_BIN_DIR");
  process::SpawnOptions options;
  options.argv = {fs::path(bin ? bin : ".") / "ostrel-local-account-service", "--state", state.string()};
  options.argv.insert(options.argv.end(), extra.begin(), extra.end());
  auto child = process::Child::spawn(options);
  if (!child) return std::nullopt;
  LocalAccountProcess s{std::move(*child), {}, {}, {}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 5; ++i) {
    auto read = s.child.read_line(4096, deadline);
    if (read.status != process::LineStatus::Line) break;
    std::string line = read.line.substr(0, read.line.size() - 1);
    auto after = [&](const std::string& label) { return line.substr(line.find(label) + label.size()); };
    if (line.find(" at http") != std::string::npos) s.address = after(" at ");
    if (line.find("test account:") != std::string::npos) s.email = after("test account: ");
    if (line.find("password:") != std::string::npos) s.password = after("password:     ");
    if (line.find("storage:") != std::string::npos) s.storage = after("storage:      ");
  }
  if (s.address.empty()) {
    (void)s.child.wait(deadline);
    if (stderr_text) *stderr_text = s.child.stderr_text();
    return std::nullopt;
  }
  return s;
}

LocalAccountAnswer local_account_call(const LocalAccountProcess& s, const std::string& method, const std::string& path,
                                      const std::string& body, const std::string& token) {
  LoopbackCall c;
  c.url = s.address + path;
  c.method = method;
  c.body = body;
  c.headers.push_back("Content-Type: application/json");
  if (!token.empty()) c.headers.push_back("Authorization: Bearer " + token);
  LoopbackAnswer a = loopback_post(c);
  LocalAccountAnswer out{a.status, Json(), a.body};
  if (auto parsed = json::parse_strict(a.body)) out.body = *parsed;
  return out;
}

std::string local_account_sign_in(const LocalAccountProcess& s, bool tools) {
  auto call = [&](const std::string& path, const Json& body, const std::string& token = "") {
    return local_account_call(s, "POST", path, json::dump(body), token);
  };
  auto client = call("/api/oauth/register", Json{{"token_endpoint_auth_method", "none"}, {"redirect_uris", {kRedirect}}});
  std::string client_id = client.body.value("client_id", "");
  auto code = call("/api/auth/desktop/sign-in", Json{{"identifier", s.email}, {"password", s.password},
                                                     {"client_id", client_id}, {"redirect_uri", kRedirect},
                                                     {"code_challenge", challenge()}});
  std::string resource = s.address + "/api/v1";
  if (tools) {
    std::string user = exchange(s, code.body.value("code", ""), client_id, resource);
    code = call("/api/v1/desktop/tools-grant",
                Json{{"client_id", client_id}, {"redirect_uri", kRedirect}, {"code_challenge", challenge()}}, user);
    resource = s.address + "/api/mcp";
  }
  return exchange(s, code.body.value("code", ""), client_id, resource);
}

std::string local_account_grant(const LocalAccountProcess& s, const std::string& scope, const std::string& resource) {
  auto client = local_account_call(
      s, "POST", "/api/oauth/register",
      json::dump(Json{{"token_endpoint_auth_method", "none"}, {"redirect_uris", {kRedirect}}}));
  std::string client_id = client.body.value("client_id", "");
  LoopbackCall authorize;
  authorize.method = "GET";
  authorize.url = s.address + "/oauth/authorize?response_type=code&client_id=" + client_id +
                  "&redirect_uri=" + form_encode(kRedirect) + "&state=grant&code_challenge=" + challenge() +
                  "&code_challenge_method=S256&scope=" + form_encode(scope) +
                  "&resource=" + form_encode(s.address + resource);
  std::string location = loopback_post(authorize).location;
  auto at = location.find("code=");
  if (at == std::string::npos) return "";
  std::string code = location.substr(at + 5);
  code = code.substr(0, code.find('&'));
  return exchange(s, code, client_id, s.address + resource);
}

}  // namespace ostrel::testing
