// The Mercury bank's answers: the account list (odd first byte) and the
// transaction list (even), the rest being the body. A read list holds only
// records with every required field; every transaction written back has its
// nine keys.
#include "desktop/assistant/mercury/mercury_answers.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body = fuzz::text_of(data + 1, size - 1);
  if (data[0] % 2) {
    auto accounts = mercury::read_accounts(body);
    if (accounts) (void)mercury::total_balance(*accounts);
    else promise(!accounts.error().empty(), "a refusal without a description");
    return 0;
  }
  auto transactions = mercury::read_transactions(body);
  if (!transactions) {
    promise(!transactions.error().empty(), "a refusal without a description");
    return 0;
  }
  for (const auto& t : *transactions) {
    auto written = mercury::to_json(t);
    promise(written.size() == 9, "a transaction written without its nine keys");
    (void)json::dump(written);
  }
  return 0;
}
