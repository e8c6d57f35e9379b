#include "testing/local_account_requests.h"

#include "testing/local_account_seed.h"

namespace ostrel::testing {

using json::Json;
using Request = FakeAccountService::Request;

namespace {

RequestError invalid(std::string message) { return {400, "invalid_request", std::move(message)}; }

std::optional<std::string> field(const std::map<std::string, std::string>& fields, const char* name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> bearer_of(const Request& request) {
  std::string header = request.header("authorization");
  if (header.size() <= 7 || !header.starts_with("Bearer ")) return std::nullopt;
  return header.substr(7);
}

Read<Json> json_object_body(const Request& request, std::size_t limit) {
  if (request.body.size() > limit) {
    return std::unexpected(RequestError{413, "payload_too_large", "The request body is over the service's limit."});
  }
  auto parsed = json::parse_strict(request.body);
  if (!parsed) return std::unexpected(invalid("The request body is not JSON."));
  if (!parsed->is_object()) return std::unexpected(invalid("The request body is not a JSON object."));
  return std::move(*parsed);
}

Read<ToolCall> tool_call(const Request& request) {
  auto body = json_object_body(request);
  if (!body) return std::unexpected(body.error());
  const Json& call = *body;
  auto version = call.find("jsonrpc");
  auto id = call.find("id");
  auto method = call.find("method");
  if (version == call.end() || *version != "2.0" || id == call.end() || !(id->is_string() || id->is_number_integer()) ||
      method == call.end() || !method->is_string()) {
    return std::unexpected(invalid("The request is not a JSON-RPC 2.0 call."));
  }
  ToolCall out{*id, method->get<std::string>(), {}, Json::object()};
  if (out.method == "tools/list") return out;
  if (out.method != "tools/call") return std::unexpected(RequestError{400, "method_not_found", "Unknown method."});
  auto params = call.find("params");
  if (params == call.end() || !params->is_object() || !params->contains("name") || !(*params)["name"].is_string()) {
    return std::unexpected(invalid("A tool call names its tool."));
  }
  out.name = (*params)["name"].get<std::string>();
  if (auto arguments = params->find("arguments"); arguments != params->end()) {
    if (!arguments->is_object()) return std::unexpected(invalid("A tool call's arguments are an object."));
    out.arguments = *arguments;
  }
  return out;
}

Read<PageQuery> page_query(const Request& request, bool windowed) {
  auto fields = request.query_fields();
  PageQuery out;
  out.cursor = field(fields, "cursor").value_or("");
  out.as_of = field(fields, "as_of");
  if (out.cursor.size() > kMaxCursorBytes || (out.as_of && out.as_of->size() > kMaxCursorBytes)) {
    return std::unexpected(invalid("The cursor is too long."));
  }
  if (!windowed) return out;
  out.all = field(fields, "scope") == "all";
  if (out.all) return out;
  out.from = field(fields, "from");
  out.to = field(fields, "to");
  if (!out.from || !out.to || !is_day(*out.from) || !is_day(*out.to) || *out.to < *out.from) {
    return std::unexpected(invalid("A window names its days as from and to (YYYY-MM-DD)."));
  }
  return out;
}

Read<TimelineQuery> timeline_query(const Request& request) {
  auto fields = request.query_fields();
  TimelineQuery out;
  out.end = field(fields, "end");
  if (out.end && !is_day(*out.end)) return std::unexpected(invalid("The end is a day (YYYY-MM-DD)."));
  if (auto days = field(fields, "days")) {
    if (days->empty() || days->size() > 2 || days->find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(*days) < 1 || std::stoul(*days) > kMaxTimelineDays) {
      return std::unexpected(invalid("The length is 1 to 31 days."));
    }
    out.days = static_cast<unsigned>(std::stoul(*days));
  }
  return out;
}

Read<std::string> named_field(const Request& request, const std::string& name,
                              std::initializer_list<const char*> names) {
  auto fields = request.query_fields();
  auto value = field(fields, name.c_str());
  for (const char* known : names) {
    if (value == known) return *value;
  }
  return std::unexpected(invalid("The " + name + " is not one this service knows."));
}

Json error_body(const RequestError& error) { return {{"error", error.code}, {"message", error.message}}; }

}  // namespace ostrel::testing
