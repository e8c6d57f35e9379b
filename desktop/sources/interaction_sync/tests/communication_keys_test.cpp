#include "desktop/sources/interaction_sync/communication_keys.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::recent_interactions {
namespace {

struct KeyCase {
  std::string name;
  std::string handle;
  std::optional<std::string> communication;
  std::optional<std::string> link;
};

const std::string kUpperUuid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const std::string kLowerUuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

const KeyCase kCases[] = {
    {"phone with separators and spaces around", "  +1 (555) 010-0000 ", "phone:+15550100000", "phone:+15550100000"},
    {"phone with dots", "+44 20 7946.0018", "phone:+442079460018", "phone:+442079460018"},
    {"first digit zero", "+0 555 0100", std::nullopt, std::nullopt},
    {"no plus", "(555) 010-0000", std::nullopt, std::nullopt},
    {"leading double zero", "0044 20 7946 0018", std::nullopt, std::nullopt},
    {"six digits", "+123456", std::nullopt, std::nullopt},
    {"seven digits", "+1234567", "phone:+1234567", "phone:+1234567"},
    {"fifteen digits", "+123456789012345", "phone:+123456789012345", "phone:+123456789012345"},
    {"sixteen digits", "+1234567890123456", std::nullopt, std::nullopt},
    {"extension letter", "+1 555 010 0000 x12", std::nullopt, std::nullopt},
    {"vertical tab stays", "+1555\v0100000", std::nullopt, std::nullopt},
    {"whatsapp personal address", "15550100000@s.whatsapp.net", "phone:+15550100000", "phone:+15550100000"},
    {"whatsapp address with device", "15550100000:12@s.whatsapp.net", std::nullopt, std::nullopt},
    {"whatsapp group", "120363000000@g.us", std::nullopt, std::nullopt},
    {"lid digits", "1234@lid", std::nullopt, "whatsapp-lid:1234@lid"},
    {"lid mixed case", "AbC9@lid", std::nullopt, "whatsapp-lid:abc9@lid"},
    {"lid alone", "@lid", std::nullopt, std::nullopt},
    {"lid with hyphen", "12-34@lid", std::nullopt, std::nullopt},
    {"broadcast list", "status@broadcast", std::nullopt, std::nullopt},
    {"signal upper-case uuid", "signal:" + kUpperUuid, std::nullopt, "signal:" + kLowerUuid},
    {"signal 32-digit uuid", "signal:3f2504e04f8941d39a0c0305e82c3301", std::nullopt, std::nullopt},
    {"signal braced uuid", "signal:{" + kLowerUuid + "}", std::nullopt, std::nullopt},
    {"signal capital S", "Signal:" + kLowerUuid, std::nullopt, std::nullopt},
    {"telegram id", "telegram:user:42", std::nullopt, "telegram:user:42"},
    {"telegram leading zeros kept", "telegram:user:0042", std::nullopt, "telegram:user:0042"},
    {"telegram 21 digits", "telegram:user:123456789012345678901", std::nullopt, std::nullopt},
    {"telegram no digits", "telegram:user:", std::nullopt, std::nullopt},
    {"tel prefix", "tel:+15550100000", std::nullopt, std::nullopt},
    {"empty", "", std::nullopt, std::nullopt},
    {"only spaces", "   ", std::nullopt, std::nullopt},
    {"mixed-case e-mail", " Ann.Lee@Example.COM\t", "email:ann.lee@example.com", "email:ann.lee@example.com"},
    {"non-ASCII e-mail lower-cased fully", "ÄNNE@Bücher.DE", "email:änne@bücher.de", "email:änne@bücher.de"},
    {"two at-signs", "a@b@example.com", std::nullopt, std::nullopt},
    {"at-sign first", "@example.com", std::nullopt, std::nullopt},
    {"no dot in domain", "ann@localhost", std::nullopt, std::nullopt},
    {"space inside", "ann lee@example.com", std::nullopt, std::nullopt},
    {"no-break space inside", "ann\u00a0lee@example.com", std::nullopt, std::nullopt},
    {"lid inside an address", "ann@lidl.example", std::nullopt, std::nullopt},
    {"mailto prefix kept", "mailto:ann@example.com", "email:mailto:ann@example.com", "email:mailto:ann@example.com"},
    {"ideographic space trimmed", "\u3000ann@example.com\u3000", "email:ann@example.com", "email:ann@example.com"},
    {"control character", "ab\x01" "cd@lid", std::nullopt, std::nullopt},
};

TEST(CommunicationKeys, KeyEveryFormAsTheWholeProgramDoes) {
  for (const auto& c : kCases) {
    EXPECT_EQ(communication_key(c.handle), c.communication) << c.name;
    EXPECT_EQ(link_key(c.handle), c.link) << c.name;
  }
}

TEST(CommunicationKeys, LongHandlesAreKeyedOnlyAsEmail) {
  const std::string long_email = std::string(330, 'a') + "@example.com";
  EXPECT_EQ(link_key(long_email), "email:" + long_email);
  const std::string lid_320 = std::string(316, '1') + "@lid";
  EXPECT_EQ(link_key(lid_320), "whatsapp-lid:" + lid_320);
  EXPECT_EQ(link_key("1" + lid_320), std::nullopt);
}

}  // namespace
}  // namespace ostrel::recent_interactions
