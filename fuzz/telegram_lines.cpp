// The Telegram helper's lines: a line that passes the checks is an object
// whose type is one of the protocol's, and a start run classifies it
// without throwing; a message row keeps its peer a Telegram user id.
#include "desktop/sources/telegram_helper/telegram_protocol.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto event = telegram_helper::validate_line(text);
  if (!event) {
    promise(!event.error().empty(), "a refused line has no code");
    return 0;
  }
  promise(event->is_object() && (*event)["type"].is_string(), "an accepted line has no type");
  telegram_helper::TelegramRun run(telegram_helper::Mode::Start, telegram_helper::Secrets(), 0);
  auto classified = run.classify(*event);
  if (auto* message = std::get_if<helper_supervisor::MessageEvent>(&classified)) {
    const std::string& peer = message->row["peer"].get_ref<const std::string&>();
    promise(peer.starts_with(telegram_helper::kPeerPrefix) &&
                telegram_helper::valid_user_id(std::string_view(peer).substr(14)),
            "a delivered row names no Telegram user");
    promise(message->seq >= 1, "a delivered row has seq 0");
  }
  return 0;
}
