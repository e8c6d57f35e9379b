#include <gtest/gtest.h>

#include "desktop/sources/messages/links.h"

namespace ostrel::reply_drafts {
namespace {

TEST(Links, FindsLinksInTheirNormalForm) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"scheme, mixed-case host, path, slash and full stop", "see HTTPS://Example.COM/Path/. ok",
       {"example.com/path"}},
      {"bare host with a known ending", "try example.io today", {"example.io"}},
      {"www in parentheses", "(www.Example.sg)", {"example.sg"}},
      {"unknown ending alone is no link", "open report.pdf now", {}},
      {"unknown ending with a path is a link", "report.pdf/page2", {"report.pdf/page2"}},
      {"last label not letters", "draft.2 and 10.5", {}},
      {"first label all digits", "123.com", {}},
      {"abbreviation with full stops", "e.g. i.e.", {}},
      {"tel scheme stays as written, lower-cased", "call TEL:+6512345678", {"tel:+6512345678"}},
      {"empty label without a scheme", "a..com", {}},
      {"empty label with a scheme", "http://a..com", {"a..com"}},
      {"the same address twice", "x.com and X.com/", {"x.com", "x.com"}},
      {"mailto", "mailto:someone@example.org", {"mailto:someone@example.org"}},
      {"quotes and brackets split tokens", "\"example.com\"[site.dev]", {"example.com", "site.dev"}},
      {"unicode white space splits", "a\u00A0example.ai\u3000b", {"example.ai"}},
      {"plain words", "see you at 5.30", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(links(c.text), c.links) << c.name;
}

}  // namespace
}  // namespace ostrel::reply_drafts
