// The local account service's reader of requests: a raw HTTP/1.1 request as
// the service reads it off its socket (header and body within its limits),
// then every check a route puts it through. A body that passes is one JSON
// object; a tool call that passes names a tool (for tools/call) and has an
// object of arguments; a window that passes has both days, in order; a
// cursor that passes is within its length.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "fuzz/promise.h"
#include "testing/fake_account_service.h"
#include "testing/local_account_requests.h"
#include "testing/local_account_seed.h"

using namespace ostrel;
using namespace ostrel::testing;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(kMaxJsonBodyBytes * 2);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  if (!parser.is_done()) parser.put_eof(ec);
  if (ec) return 0;
  auto message = parser.release();

  FakeAccountService::Request request;
  request.method = std::string(message.method_string());
  std::string target(message.target());
  auto question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  for (const auto& field : message) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.headers[name] = std::string(field.value());
  }
  request.body = message.body();

  if (auto token = bearer_of(request)) fuzz::promise(!token->empty(), "an empty bearer token passed");
  if (auto body = json_object_body(request)) fuzz::promise(body->is_object(), "a body that is not an object passed");
  if (auto call = tool_call(request)) {
    fuzz::promise(call->arguments.is_object(), "tool arguments that are not an object passed");
    fuzz::promise(call->method == "tools/call" || call->method == "tools/list", "an unknown method passed");
  }
  for (bool windowed : {false, true}) {
    if (auto page = page_query(request, windowed)) {
      fuzz::promise(page->cursor.size() <= kMaxCursorBytes, "a long cursor passed");
      if (windowed && !page->all) {
        fuzz::promise(page->from && page->to && is_day(*page->from) && is_day(*page->to) && *page->from <= *page->to,
                      "a window without its days in order passed");
      }
    }
  }
  if (auto timeline = timeline_query(request)) {
    fuzz::promise(timeline->days >= 1 && timeline->days <= kMaxTimelineDays, "a timeline length out of range passed");
    fuzz::promise(!timeline->end || is_day(*timeline->end), "a timeline end that is not a day passed");
  }
  if (auto source = named_field(request, "source", {"imessage", "whatsapp"})) {
    fuzz::promise(*source == "imessage" || *source == "whatsapp", "an unknown source passed");
  }
  return 0;
}
