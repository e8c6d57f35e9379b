// LinkedIn profile keys: the written forms of a profile that give one key,
// and the forms that give none.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/linkedin_profile_key.h"

namespace ostrel::linkedin {
namespace {

TEST(LinkedInProfileKey, WrittenFormsAndRefusals) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"https://www.LinkedIn.com/in/John-Doe-42/?trk=x", "in/john-doe-42"},
      {"linkedin.com/in/john-doe-42", "in/john-doe-42"},
      {"  http://de.linkedin.com/pub/anna#top  ", "pub/anna"},
      {"@john_doe", "in/john_doe"},
      {"john_doe", "in/john_doe"},
      {"/in/anna", "in/anna"},
      {"in/anna", "in/anna"},
      {"pub/anna", "pub/anna"},
      {"https://www.linkedin.com/in/J%C3%BCrgen/", "in/j\u00fcrgen"},
      {"https://www.linkedin.com/in/%E0%A4", "in/%e0%a4"},
      {"/IN/anna", std::nullopt},
      {"Https://www.linkedin.com/in/anna", std::nullopt},
      {"https://notlinkedin.com/in/anna", std::nullopt},
      {"https://me@linkedin.com/in/anna", std::nullopt},
      {"https://www.linkedin.com:443/in/anna", std::nullopt},
      {"https://www.linkedin.com/company/x", std::nullopt},
      {"https://www.linkedin.com/in", std::nullopt},
      {"https://www.linkedin.com/in/a%2Fb", std::nullopt},
      {"https://www.linkedin.com/in/a%20b", std::nullopt},
      {"in/", std::nullopt},
      {"a", std::nullopt},
      {std::string(101, 'a'), std::nullopt},
      {"-anna", std::nullopt},
      {"anna.lee", std::nullopt},
      {"linkedin.com/in/anna?" + std::string(579, 'x'), "in/anna"},
      {"linkedin.com/in/anna?" + std::string(580, 'x'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_key(c.text), c.key) << c.text;
  EXPECT_EQ(profile_url("in/anna"), "https://www.linkedin.com/in/anna");
  EXPECT_EQ(profile_key(profile_url("in/j\u00fcrgen")), std::optional<std::string>("in/j\u00fcrgen"));
}

}  // namespace
}  // namespace ostrel::linkedin
