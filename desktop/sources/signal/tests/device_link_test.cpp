#include "desktop/sources/signal/device_link.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "desktop/sources/signal/tests/signal_fixture.h"

namespace ostrel::signal {
namespace {

constexpr char kAddress[] =
    "sgnl://linkdevice?uuid=Zq3wJ1uV8xNf2pQe4rT6yA&pub_key=BRx6p8%2Bq0Z1c3aYcH9m2v5rT0kLwQ8eN4uJ7iG2sD1fX";

TEST(SignalLinkAddress, TakesOnlyADeviceLinkAddressWithItsKeys) {
  struct Case {
    std::string line;
    bool accepted;
  } cases[] = {
      {std::string(kAddress) + "\n", true},
      {"  " + std::string(kAddress) + " \r\n", true},
      {"sgnl://linkdevice/?pub_key=x&uuid=y", true},
      {"http://linkdevice?uuid=x&pub_key=y\n", false},
      {"sgnl://linkdevices?uuid=x&pub_key=y\n", false},
      {"sgnl://linkdevice?uuid=x\n", false},
      {"sgnl://linkdevice?uuid=x&pub_keys=y\n", false},
      {"sgnl://linkdevice?uuid=x&pub_key=y\xff\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_address(c.line).has_value(), c.accepted) << c.line;

  std::string head = "sgnl://linkdevice?uuid=x&pub_key=";
  std::string longest = head + std::string(4'095 - head.size(), 'k') + "\n";
  EXPECT_TRUE(link_address(longest).has_value());
  std::string too_long = head + std::string(4'096 - head.size(), 'k') + "\n";
  EXPECT_EQ(link_address(too_long).error(), kUnsupportedLinkText);
}

TEST(SignalLinkQr, ScansBackToTheAddressAtAScannableSize) {
  auto image = qr_data_uri(kAddress);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(testing::scan(*image), kAddress);
  auto svg = base64::decode(std::string_view(*image).substr(26)).value();
  int width = std::stoi(svg.substr(svg.find("width=\"") + 7));
  EXPECT_GE(width, 280);
  EXPECT_LT(width, 280 + 2 * (width / 100 + 1) * 10);
  EXPECT_NE(svg.find("#000"), std::string::npos);
  EXPECT_NE(svg.find("#fff"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::signal
