#include "social_session.h"

namespace ostrel::worker::testing {

std::vector<json::Json> answers(StoreSession& store, const std::vector<json::Json>& actions) {
  std::vector<json::Json> out;
  for (auto& reply : store.run(actions)) {
    out.push_back(reply.contains("result") ? reply["result"] : json::Json{{"error", reply["error"]}});
  }
  return out;
}

std::vector<json::Json> session(const std::vector<json::Json>& actions) {
  StoreSession store;
  return answers(store, actions);
}

json::Json answer(const json::Json& action) { return session({action}).front(); }

json::Json error(const char* name) { return json::Json{{"error", name}}; }

std::string named(std::string_view prefix, long long n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

}  // namespace ostrel::worker::testing
