// The texts of Quick Ask and Ostrel it that come from outside: a question
// accepted by `valid_question` is at most 4,000 bytes, holds no control
// character but tab and line feed, and is accepted again unchanged; the cut
// report message is a prefix of the message; and the kind of an answer is
// decided only by what stands before "DRAFT:".
#include <string>

#include "desktop/replies/computer_input/answer_kind.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::computer_input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  if (auto question = valid_question(text)) {
    fuzz::promise(!question->empty() && question->size() <= kMaxQuestionBytes, "within the limit");
    for (unsigned char c : *question) {
      fuzz::promise(c >= 0x20 || c == '\t' || c == '\n', "no control character");
      fuzz::promise(c != 0x7F, "no DEL");
    }
    auto again = valid_question(*question);
    fuzz::promise(again && *again == *question, "accepted again unchanged");
  }
  const std::string cut = first_scalars(text, kMaxReportScalars);
  fuzz::promise(text.starts_with(cut), "the cut message is a prefix");

  const Kind kind = kind_of(text);
  if (text.find("DRAFT:") == std::string_view::npos) {
    const std::string drafted = std::string(text) + "\nDRAFT:\nKIND: INSERT\nKIND: REPLY";
    fuzz::promise(kind_of(drafted) == kind, "lines after DRAFT: do not count");
  }
  return 0;
}
