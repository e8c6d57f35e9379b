// A turn's session updates from an agent runtime, one JSON line each, read
// without a runtime. Whatever they hold, the answer stays within its limit
// holds every streamed piece, the tool calls remembered stay within
// theirs, and a status is never sent twice in a row.
#include <variant>

#include "fuzz/promise.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/framing.h"

using namespace ostrel;
using namespace ostrel::runtimes::acp;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  TurnProgress progress;
  bool tool_activity = false;
  std::string streamed;
  std::string last_status;
  OnUpdate on_update = [&](Update update) {
    if (auto* text = std::get_if<TextUpdate>(&update)) streamed += text->text;
    if (auto* status = std::get_if<StatusUpdate>(&update)) {
      promise(status->text != last_status, "the same status twice in a row");
      last_status = status->text;
    }
  };
  while (!input.empty()) {
    auto message = read_message(fuzz::take_line(input));
    if (!message || !message->is_object()) continue;
    auto params = message->find("params");
    if (params == message->end()) continue;
    std::string before = progress.answer;
    auto handled = progress.session_update(*params, tool_activity, on_update);
    if (!handled) {
      promise(handled.error() == kAnswerTooLongText, "an update refused with another text");
      promise(progress.answer == before, "a refused piece changed the answer");
    }
    promise(progress.answer.size() <= kMaxAnswerBytes, "the answer outgrew its limit");
    promise(progress.calls.size() <= kMaxToolCalls, "too many tool calls remembered");
  }
  // Pieces are held back only while the whole answer reads as a rate-limit
  // notice, so what was streamed is the answer or a part of it.
  promise(progress.answer.ends_with(streamed) || progress.answer.starts_with(streamed) ||
              progress.answer.find(streamed) != std::string::npos,
          "streamed text that is not in the answer");
  return 0;
}
