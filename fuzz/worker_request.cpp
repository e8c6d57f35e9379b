// The worker's input: lines as the line reader splits them, each decoded as
// the handshake and as a request. The lines are the input cut after each
// newline; an accepted request names a command whose every field is in its
// normalised fields, and those fields with the command's name decode again
// to themselves.
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/promise.h"
#include "protocol/commands.h"
#include "protocol/line_reader.h"
#include "protocol/request.h"

using namespace ostrel;
using namespace ostrel::worker;
using fuzz::promise;

namespace {

// Short enough that over-long lines are reached.
constexpr std::size_t kFuzzLineBytes = 4096;

void check_request(std::string_view line) {
  (void)decode_open(line);
  auto request = decode_request(line);
  if (!request) return;
  const DecodedAction& action = request->action;
  promise(action.fields.is_object(), "the decoded fields are not an object");
  const auto& schema = command_schemas()[action.command];
  for (const auto& field : schema.fields) {
    promise(action.fields.contains(field.name), "a field is missing from the decoded fields");
  }
  if (!schema.has_fields) return;
  json::Json again = action.fields;
  again["command"] = std::string(command_name(action.command));
  auto redecoded = decode_action(again);
  promise(redecoded.has_value(), "the decoded fields are refused when decoded again");
  promise(redecoded->command == action.command, "the decoded fields name another command");
  promise(redecoded->fields == action.fields, "the decoded fields change when decoded again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("worker-input", 0);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(fd, 0, SEEK_SET);

  std::string_view input = fuzz::text_of(data, size);
  std::size_t consumed = 0;
  LineReader reader(fd, kFuzzLineBytes);
  SecretBytes line;
  for (;;) {
    LineStatus status = reader.next(line);
    if (status == LineStatus::EndOfInput) {
      promise(consumed == size, "input ended before all lines were read");
      break;
    }
    if (status != LineStatus::Line) break;
    std::string_view text = line.text();
    promise(text.size() <= kFuzzLineBytes, "a line is longer than the limit");
    promise(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1,
            "a line does not end at its first newline");
    promise(input.substr(consumed, text.size()) == text, "a line is not the next piece of the input");
    consumed += text.size();
    check_request(text.substr(0, text.size() - 1));
  }
  ::close(fd);
  return 0;
}
