#include "msg/chat/error.h"

#include <gtest/gtest.h>

namespace ostrel::msg {
namespace {

TEST(ChatError, DisplayTexts) {
  auto busy = relay_err(Response{resp::Error{1, ErrorCode::Unavailable, 2'000, "busy"}});
  EXPECT_EQ(busy.kind, ChatErrorKind::Relay);
  EXPECT_EQ(busy.code, ErrorCode::Unavailable);
  EXPECT_EQ(busy.retry_after_ms, 2'000u);
  struct Case { ChatError error; const char* text; };
  const Case cases[] = {
      {busy, "Relay { code: Unavailable, detail: \"busy\", retry_after_ms: 2000 }"},
      {relay_err(Response{resp::Ok{1}}), "Protocol(\"unexpected response\")"},
      {ChatError::of(ChatErrorKind::Timeout), "Timeout"},
      {ChatError::of(ChatErrorKind::NotConnected), "NotConnected"},
      {ChatError::connection("closed"), "Connection(\"closed\")"},
      {ChatError::connection("a \"b\"\\\n\r\t" + std::string(1, '\0') + "\x01"),
       "Connection(\"a \\\"b\\\"\\\\\\n\\r\\t\\0\\u{1}\")"},
      {ChatError::about(ChatErrorKind::IdentityChanged, *Handle::parse("bob@x.org")),
       "IdentityChanged(Handle(bob@x.org))"},
      {ChatError::crypto(OstrelError::malformed("truncated")), "Crypto(Malformed(\"truncated\"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

}  // namespace
}  // namespace ostrel::msg
