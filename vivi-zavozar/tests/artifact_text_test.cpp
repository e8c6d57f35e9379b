// The artifact library's text rules as pure functions: clean-up of mark-up,
// the element search, titles, title keys and explicit ids, the block
// grammar of an answer, and the id fingerprint against fixed vectors.
#include <gtest/gtest.h>

#include "assistant/artifacts/artifact_blocks.h"
#include "assistant/artifacts/artifact_text.h"

namespace ostrel::worker::artifacts {
namespace {

TEST(ArtifactText, CollapseCleansMarkupIntoOneLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"entity and tags", "  Hello&nbsp;<b>World</b>  ", "Hello World"},
      {"a lone > stays", "a > b", "a > b"},
      {"an unclosed < drops the rest", "x<y", "x"},
      {"200 letters keep 120", std::string(200, 'a'), std::string(120, 'a')},
      {"an escaped reference ends as a tag", "&amp;lt;b&amp;gt;hi", "hi"},
      {"only tags and white space", " <p> </p>\t<br/>\n", ""},
      {"references in their order", "&quot;A&#39;s&quot; &gt; &lt;", "\"A's\" >"},
      {"control characters become spaces", "a\x01\x7f" "b\u0085c", "a b c"},
      {"Unicode white space runs", "a\u3000\u2003 b\u00a0c", "a b c"},
      {"a cut just after a space is trimmed", std::string(119, 'a') + " bcd", std::string(119, 'a')},
      {"characters, not bytes, are counted", std::string(130, 'x') + "", std::string(120, 'x')},
      {"non-ASCII kept and counted as characters", [] {
         std::string s;
         for (int i = 0; i < 130; ++i) s += "\u00e4";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 120; ++i) s += "\u00e4";
         return s;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse(c.text), c.want) << c.name;
}

TEST(ArtifactText, ElementTextTakesTheFirstUsableElement) {
  struct Case {
    const char* name;
    std::string source;
    const char* element;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a brace passes the element over", "<h1>{title}</h1><h1>Budget</h1>", "h1", "Budget"},
      {"no closing tag", "<h1>Budget", "h1", std::nullopt},
      {"upper case and attributes", "<H1 Class=x>Q3 &amp; Q4</H1>", "h1", "Q3 & Q4"},
      {"an empty element is passed over", "<h1></h1><h1>Plan</h1>", "h1", "Plan"},
      {"longer names are not the element", "<titles>no</titles><title>Yes</title>", "title", "Yes"},
      {"a name followed by a letter", "<h1x>no</h1x><h1\n>Yes</h1>", "h1", "Yes"},
      {"an element nested in a passed-over one", "<h1>{<h1>Inner</h1>}</h1>", "h1", "Inner"},
      {"an opening without >", "<h1 class=x", "h1", std::nullopt},
      {"openings inside an empty element", "<h1><b></b><h1> <h1>\t</h1><h1>Z</h1>", "h1", "Z"},
      {"an opening at the very end", "text <h1", "h1", std::nullopt},
      {"none at all", "<p>text</p>", "h2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(element_text(c.source, c.element), c.want) << c.name;
}

TEST(ArtifactText, ElementTextOfManyUnclosedOpeningsFindsTheLastElement) {
  std::string source;
  for (int i = 0; i < 20'000; ++i) source += "<h1>";
  source += "</h1><h1>{x}</h1>";
  for (int i = 0; i < 20'000; ++i) source += "<h1 {";
  source += "><h1>Found</h1>";
  EXPECT_EQ(element_text(source, "h1"), "Found");
}

TEST(ArtifactText, TitlesComeFromElementsCommentsOrTheComponentName) {
  struct Case {
    const char* name;
    const char* kind;
    std::string source;
    std::string want;
  };
  const std::string eight_lines = "a\nb\nc\nd\ne\nf\ng\nh\n";
  const Case cases[] = {
      {"an HTML title before an h1", "html", "<h1>Heading</h1><title>Page</title>", "Page"},
      {"a React title element is not used", "react", "<title>Doc</title>\nexport default function SalesBoard() {}",
       "Sales Board"},
      {"h2 when there is no h1", "react", "<h2>Second</h2>", "Second"},
      {"the id line is passed over", "react", "// ostrel-artifact-id: art-0a1b\n// Weekly budget\nconst x = 1;",
       "Weekly budget"},
      {"a block comment", "react", "/** Budget plan */\n", "Budget plan"},
      {"an HTML comment", "html", "  <!-- Sales -->  \r\n<p>x</p>", "Sales"},
      {"an empty comment gives nothing", "html", "//\n<!-- -->\n/* */\n// Real", "Real"},
      {"a comment on the ninth line is never used", "html", eight_lines + "// Ninth", std::string(kUntitledHtml)},
      {"a comment on the eighth line is", "html", "a\nb\nc\nd\ne\nf\ng\n// Eighth", "Eighth"},
      {"App is no title", "react", "export default function App() {}", std::string(kUntitledReact)},
      {"spaces before the name", "react", "export default function   TeamRoster(props) {}", "Team Roster"},
      {"underscores and a lower-case start", "react", "export default function sales_byRegion() {}",
       "sales by Region"},
      {"capitals in a row stay together", "react", "export default function KPIBoard() {}", "KPIBoard"},
      {"the name before a second export", "react",
       "export default function\nexport default function Other() {}", std::string(kUntitledReact)},
      {"an HTML page without a title", "html", "export default function Board() {}", std::string(kUntitledHtml)},
  };
  for (const auto& c : cases) EXPECT_EQ(artifact_title(c.kind, c.source), c.want) << c.name;
}

TEST(ArtifactText, TitleKeysUseTheFullLowerCaseMapping) {
  EXPECT_EQ(title_key("react", "ÄRGER Board"), "title:react:ärger board");
  EXPECT_EQ(title_key("html", "Sales Board"), "title:html:sales board");
  EXPECT_EQ(title_key("html", "İstanbul"), "title:html:i\u0307stanbul");
}

TEST(ArtifactText, ExplicitIdsComeFromTheFirstFiveLines) {
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a line comment in any case", "// Ostrel-Artifact-ID: art-0a1b\n", "art-0a1b"},
      {"an HTML comment", "<!-- ostrel-artifact-id: budget_tracker -->", "budget_tracker"},
      {"a label with only white space tries the next line", "ostrel-artifact-id:   \n// ostrel-artifact-id: second",
       "second"},
      {"81 characters give nothing", "ostrel-artifact-id: " + std::string(81, 'a'), std::nullopt},
      {"80 characters are an id", "ostrel-artifact-id: " + std::string(80, 'b'), std::string(80, 'b')},
      {"the run ends at a dot", "ostrel-artifact-id: abc.def", "abc"},
      {"the fifth line is read", "1\n2\n3\n4\n// ostrel-artifact-id: five", "five"},
      {"the sixth line is never read", "1\n2\n3\n4\n5\n// ostrel-artifact-id: six", std::nullopt},
      {"only the first label of a line", "ostrel-artifact-id: ostrel-artifact-id: x", "ostrel-artifact-id"},
  };
  for (const auto& c : cases) EXPECT_EQ(explicit_id(c.source), c.want) << c.name;
}

TEST(ArtifactBlocks, TheGrammarOfFencedBlocks) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::pair<std::string, std::string>> want;  // kind, body
  };
  const Case cases[] = {
      {"one of each kind", "Here:\n```ostrel-canvas\nA\n```\ntext\n```ostrel-html\nB\n```",
       {{"react", "A\n"}, {"html", "B\n"}}},
      {"an unclosed fence gives nothing", "```ostrel-html\n<p>open", {}},
      {"blank lines skipped, indentation kept", "```ostrel-canvas  \n\n \n   const a = 1;\n```",
       {{"react", "   const a = 1;\n"}}},
      {"a carriage return ends the opening line", "```ostrel-html\r\n<p>x</p>\r\n```", {{"html", "<p>x</p>\r\n"}}},
      {"anything after the tag opens no block", "```ostrel-html dark\nA\n```\n```ostrel-htmlx\nB\n```",
       {}},
      {"a tag at the end of the answer", "```ostrel-canvas", {}},
      {"another language's closing fence is looked at", "```js\nlet x;\n```ostrel-html\n<p>A</p>\n```",
       {{"html", "<p>A</p>\n"}}},
      {"an empty block", "```ostrel-html\n```", {{"html", ""}}},
      {"the closing fence may stand inside a line", "```ostrel-html\n<p>a```b", {{"html", "<p>a"}}},
      {"Unicode white space on the opening line", "```ostrel-canvas\u3000\u00a0\nA```", {{"react", "A"}}},
  };
  for (const auto& c : cases) {
    auto blocks = artifact_blocks(c.answer);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& b : blocks) got.emplace_back(std::string(b.kind), std::string(b.body));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ArtifactBlocks, AtMostFourBlocksAreTaken) {
  std::string answer;
  for (int i = 0; i < 6; ++i) answer += "```ostrel-html\n<p>" + std::to_string(i) + "</p>\n```\n";
  auto blocks = artifact_blocks(answer);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[3].body, "<p>3</p>\n");
}

TEST(ArtifactIds, DigestsAndIdsMatchFixedVectors) {
  EXPECT_EQ(digest("<h1>Budget</h1>\n"), "7e761e2f19f9acd995020b538324f0b7214dbb88a256916e02b6a2ddade67a5c");
  EXPECT_EQ(new_id("owner-1", "run-1", 0, digest("<h1>Budget</h1>\n")), "art-364183b0d6ecea13f5df");
  // Quotation mark, backslash and control characters escaped; DEL and
  // non-ASCII written as they are.
  EXPECT_EQ(new_id("o\"\\\n\x01\x7f\u00e9", "b", 3, "c"), "art-e948324a926ac31b256c");
}

}  // namespace
}  // namespace ostrel::worker::artifacts
