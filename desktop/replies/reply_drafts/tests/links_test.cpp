#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
      // One "www." goes: a host that begins with two keeps the second.
      {"www twice between token edges", "]www.www.w[", {"www.w"}},
      {"www twice after a scheme", "HTTPS://WWW.WWW.Example.com/", {"www.example.com"}},
      {"a scheme twice", "https://https://example.com", {"https://example.com"}},
      // A byte that is not UTF-8 is one character of its own.
      {"lead byte before a space", "see \xF0 evil.com", {"evil.com"}},
      {"lead byte before a token edge", "\xE2(evil.com)", {"evil.com"}},
      {"stray continuation byte", "\x92 evil.com", {"evil.com"}},
      {"overlong space does not split", "\xC0\xA0evil.com", {}},
      {"surrogate does not split", "\xED\xA0\x80 evil.com", {"evil.com"}},
      {"four-byte lead past the last scalar", "\xF5\x80\x80\x80 evil.com", {"evil.com"}},
      {"well-formed white space still splits", "a\u2028evil.com", {"evil.com"}},
  };
  for (const auto& c : cases) EXPECT_EQ(links(c.text), c.links) << c.name;
}

std::string ascii_lower_copy(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// What the normal form promises, read from the model answers the fuzzer
// found (and a few written by hand): lower case, no trailing slash, and every
// other spelling of a found link (capitals, a scheme and "www." in front,
// trailing slashes) reads back as that link. A link may itself begin with
// "www." or a scheme, when its host began with two of them.
TEST(Links, OtherSpellingsOfAFoundLinkReadBackTheSame) {
  std::vector<std::string> answers = {"see HTTPS://Example.COM/Path/. ok", "]www.www.w[", "\xF0 www.x.io/a//"};
  for (const auto& seed : std::filesystem::directory_iterator(OSTREL_SOURCE_DIR "/fuzz/seeds/model_answers")) {
    if (!seed.path().filename().native().starts_with("broken-normal-form-")) continue;
    std::ifstream in(seed.path(), std::ios::binary);
    answers.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(answers.size(), 8u);
  for (const auto& answer : answers) {
    for (const auto& link : links(answer)) {
      SCOPED_TRACE(link);
      EXPECT_FALSE(link.ends_with("/"));
      EXPECT_EQ(link, ascii_lower_copy(link));
      for (const std::string& spelling :
           {"www." + link + "/", "HTTP://WWW." + ascii_upper(link) + "//", "https://www." + link + "/"}) {
        EXPECT_EQ(links(spelling), std::vector<std::string>{link}) << spelling;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::reply_drafts
