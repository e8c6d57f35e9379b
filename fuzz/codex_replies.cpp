// One line from the Codex app server while an answer is awaited. The first
// byte is the awaited id, the rest the line. A line counts as the answer
// only when it is one strict JSON object with exactly that integer id and no
// method; the answer's outcome is its "result" (null when missing) unless it
// carries an error; and whatever result is taken makes a report of the six
// services.
#include "core/json.h"
#include "fuzz/promise.h"
#include "runtime-connections/acp/connector_discovery.h"

using namespace ostrel;
using namespace ostrel::runtimes;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint64_t id = data[0];
  std::string_view line = fuzz::text_of(data + 1, size - 1);
  auto read = acp::read_codex_line(line, id);
  auto message = json::parse_strict(line);
  if (read.kind == acp::CodexLine::Kind::Other) {
    promise(read.result.is_null(), "a skipped line carries a result");
    return 0;
  }
  promise(message.has_value() && message->is_object(), "an answer that is not one JSON object");
  promise(!message->contains("method"), "a request or notification taken as the answer");
  const auto& answered = (*message)["id"];
  promise(answered.is_number_integer() && answered.get<std::int64_t>() >= 0 &&
              static_cast<std::uint64_t>(answered.get<std::int64_t>()) == id,
          "an answer to another id");
  if (read.kind == acp::CodexLine::Kind::Refused) {
    promise(message->contains("error"), "a refusal without an error");
    return 0;
  }
  promise(!message->contains("error"), "an error answer taken as a result");
  promise(read.result == message->value("result", json::Json(nullptr)), "a result other than the answer's");
  auto discovery = hosted::codex_discovery(read.result);
  promise(discovery.connectors.size() == hosted::services().size(), "not one record per service");
  return 0;
}
