// The reader of a local model's chat answer: server-sent event lines or one
// plain JSON answer, cut into pieces however the connection delivers them.
// The answer (or the failure) does not depend on where the pieces are cut,
// and the visible text followed piece by piece is at every step the visible
// text of all the model text so far.
#include <string>

#include "fuzz/promise.h"
#include "runtime-connections/local_chat.h"
#include "runtime-connections/visible_text.h"

using namespace ostrel;
using namespace ostrel::runtimes::local;
using fuzz::promise;

namespace {

constexpr std::size_t kMaxInputBytes = 65'536;

struct Read {
  bool ok;
  std::string error;
  LocalReply reply;
};

// Feeds `body` in pieces of the lengths `cut` gives, then ends it.
template <typename Cut>
Read read_in_pieces(std::string_view body, Cut cut) {
  std::string given;
  ChatReader reader([&](std::string_view piece) { given.append(piece); });
  for (std::size_t at = 0; at < body.size();) {
    std::size_t length = std::min(cut(at), body.size() - at);
    if (auto fed = reader.feed(body.substr(at, length)); !fed) return {false, fed.error(), {}};
    at += length;
  }
  if (auto end = reader.finish(); !end) return {false, end.error(), {}};
  return {true, "", reader.reply()};
}

bool same(const Read& a, const Read& b) {
  if (a.ok != b.ok) return false;
  if (!a.ok) return a.error == b.error;
  return a.reply.text == b.reply.text && a.reply.tool_calls == b.reply.tool_calls && a.reply.usage == b.reply.usage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  std::string_view input = fuzz::text_of(data, size);

  Read whole = read_in_pieces(input, [&](std::size_t) { return input.size(); });
  Read bytewise = read_in_pieces(input, [](std::size_t) { return std::size_t{1}; });
  Read uneven = read_in_pieces(input, [&](std::size_t at) { return std::size_t{1} + static_cast<unsigned char>(input[at]) % 13; });
  promise(same(whole, bytewise), "the answer depends on one-byte pieces");
  promise(same(whole, uneven), "the answer depends on where pieces are cut");

  // The input as model text, growing in uneven pieces.
  VisibleText growing;
  std::size_t grown = 0;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t length = std::min<std::size_t>(1 + static_cast<unsigned char>(input[at]) % 5, input.size() - at);
    growing.append(input.substr(at, length));
    at += length;
    grown = at;
    if (input.size() <= 4096) {
      promise(growing.text() == visible_text(input.substr(0, grown)), "the growing visible text differs");
    }
  }
  promise(growing.text() == visible_text(input), "the grown visible text differs");
  promise(growing.size() == growing.text().size(), "the visible size is not the text's");
  return 0;
}
