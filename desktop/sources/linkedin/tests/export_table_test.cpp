#include <gtest/gtest.h>

#include "desktop/sources/linkedin/export_reader.h"
#include "desktop/sources/linkedin/export_table.h"
#include "desktop/sources/linkedin/export_text.h"
#include "testing/linkedin_export.h"

namespace ostrel::linkedin {
namespace {

TEST(LinkedInCsv, QuotedCellsLineEndsAndFaultyRecords) {
  struct Case {
    std::string name, text;
    std::vector<Row> records;
  };
  Case cases[] = {
      {"quoted comma, break and doubled quote", "a,\"b, c\",\"d \"\"e\"\"\nf\"\r\ng\n", {{"a", "b, c", "d \"e\"\nf"}, {"g"}}},
      {"CR alone ends a record", "a\rb\r\n", {{"a"}, {"b"}}},
      {"quote inside an unquoted cell skips to its line end", "a,b\"c,d\ne\n", {{"e"}}},
      {"text after a closing quote skips to its line end", "\"a\"b,c\nd\n", {{"d"}}},
      {"an unclosed quote drops the rest", "a\n\"b,c\nd\n", {{"a"}}},
      {"empty cells", ",,\n", {{"", "", ""}}},
  };
  for (Case& c : cases) EXPECT_EQ(csv_records(c.text), c.records) << c.name;
}

TEST(LinkedInTable, FindsTheHeaderPastNotesAndByteOrderMark) {
  auto table = read_table(testing::linkedin_connections_csv({}), connection_columns());
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 3u);
  EXPECT_EQ(table->get(table->rows[0], "first"), "Person0");
  EXPECT_EQ(table->get(table->rows[1], "company"), "Acme, Inc.");
  EXPECT_EQ(table->get(table->rows[2], "position"), "Head of \"Growth\"\nEMEA");
  EXPECT_EQ(table->get(table->rows[0], "connected"), "15 Jan 2024");
}

TEST(LinkedInTable, CellsViewTheTextTheTableKeepsWhereverTheTableMoves) {
  // Short enough to sit inside a string object itself, which a move copies.
  std::string text = "First Name,Last Name\n\"A\"\"b\",c\n";
  auto table = read_table(text, connection_columns());
  text.assign(text.size(), 'x');
  ASSERT_TRUE(table);
  Table moved = std::move(*table);
  table.reset();
  ASSERT_EQ(moved.rows.size(), 1u);
  EXPECT_EQ(moved.get(moved.rows[0], "first"), "A\"b");
  EXPECT_EQ(moved.get(moved.rows[0], "last"), "c");
  EXPECT_EQ(Table::cell(moved.rows[0], moved.index("last")), "c");
  EXPECT_EQ(Table::cell(moved.rows[0], moved.index("company")), "") << "a column the header lacks";
}

TEST(LinkedInTable, HeaderCellsInTheirWrittenForms) {
  struct Case {
    std::string name, header;
    std::map<std::string, std::size_t, std::less<>> columns;
  };
  const Case kCases[] = {
      {"upper case with underscores", "FIRST_NAME,LAST_NAME", {{"first", 0}, {"last", 1}}},
      {"spaces inside and around", "  first   name ,Last Name", {{"first", 0}, {"last", 1}}},
      {"German", "Vorname,Nachname,E-Mail-Adresse,Verbunden am",
       {{"first", 0}, {"last", 1}, {"email", 2}, {"connected", 3}}},
      {"the leftmost e-mail column wins", "First Name,Last Name,Email,E-Mail Address", {{"first", 0}, {"last", 1}, {"email", 2}}},
  };
  for (const Case& c : kCases) {
    auto table = read_table(c.header + "\nx,y\n", connection_columns());
    ASSERT_TRUE(table) << c.name;
    EXPECT_EQ(table->columns, c.columns) << c.name;
  }
  EXPECT_FALSE(read_table("First Name,Company\nx,y\n", connection_columns())) << "no last-name column";
  auto short_row = read_table("First Name,Last Name,Company\nAnna\n", connection_columns());
  ASSERT_TRUE(short_row);
  EXPECT_EQ(short_row->get(short_row->rows[0], "company"), "");
  EXPECT_EQ(short_row->get(short_row->rows[0], "url"), "");
}

TEST(LinkedInTable, KeepsAtMostTwoHundredThousandRowsAndSkipsBlankOnes) {
  std::string text = "First Name,Last Name\n";
  for (std::size_t i = 0; i <= kMaxTableRows; ++i) {
    text += "a,b\n";
    if (i % 1000 == 0) text += " , \n";
  }
  auto table = read_table(text, connection_columns());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows.size(), kMaxTableRows);
}

TEST(LinkedInText, CleanClipAndField) {
  EXPECT_EQ(clean("  Anna \t\n Maria\u00A0 "), "Anna Maria");
  EXPECT_EQ(clip("a\tb\rc\nd", 10), "abc\nd");
  EXPECT_EQ(clip("héllo", 2), "hé");
  EXPECT_EQ(clip("abc", 0), "");
  json::Json fields{{"name", "  Anna   Petrova "}, {"blank", "   "}, {"number", 3}};
  EXPECT_EQ(field(fields, "name", 4), "Anna");
  EXPECT_FALSE(field(fields, "blank", 10));
  EXPECT_FALSE(field(fields, "number", 10));
  EXPECT_FALSE(field(fields, "missing", 10));
  EXPECT_EQ(cut_bytes("a\u4E2D\u6587", 5), "a\u4E2D");
}

TEST(LinkedInConnections, NamesEmailsAndWork) {
  const std::string header = "First Name,Last Name,URL,Email Address,Company,Position,Connected On\n";
  const std::string rows =
      "Anna,,https://www.linkedin.com/in/Anna-P,  Anna@Example.COM ,Acme,,15 Jan 2024\n"
      ",,https://www.linkedin.com/in/nobody,,,,\n"
      "Bob,Stone,,@x.com,,,\n"
      "Cid,Ray,,cid@example,,,\n"
      "Dan,Ray,,dan@a@b.com,,,\n"
      "Eve,Ray,,eve ray@b.com,,,\n"
      "Fay,Ray,," + std::string(244, 'f') + "@example.com,,,\n" +
      std::string(200, 'N') + "\x01,x,,,,,\n";
  auto table = read_table(header + rows, connection_columns());
  ASSERT_TRUE(table);
  auto connections = parse_connections(*table);
  ASSERT_EQ(connections.size(), 7u) << "the row without a name is dropped";
  EXPECT_EQ(connections[0].name, "Anna");
  EXPECT_EQ(connections[0].profile_key, "in/anna-p");
  EXPECT_EQ(connections[0].email, "anna@example.com");
  EXPECT_EQ(connections[0].company, "Acme");
  EXPECT_FALSE(connections[0].position);
  EXPECT_EQ(connections[0].connected_on, "2024-01-15");
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_FALSE(connections[i].email) << connections[i].name;
  EXPECT_EQ(connections[6].name, std::string(160, 'N'));
}

TEST(LinkedInProfile, FirstRowOnly) {
  auto table = read_table(testing::linkedin_profile_csv(), profile_columns());
  ASSERT_TRUE(table);
  auto profile = parse_profile(*table);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name, "Olga Owner");
  EXPECT_EQ(profile->headline, "Founder, Ostrel");
  auto nameless = read_table("First Name,Last Name,Headline\n,,Boss\n", profile_columns());
  EXPECT_FALSE(parse_profile(*nameless));
}

}  // namespace
}  // namespace ostrel::linkedin
