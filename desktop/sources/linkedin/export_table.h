// The CSV files of a LinkedIn export split into tables whose columns are
// found by their header texts in six languages.
//
// The reader follows RFC 4180 (comma, double quotes, doubled quotes inside
// quotes, line breaks inside quoted cells, records ended by LF, CR or
// CR LF). A faulty record (a quote inside an unquoted cell, text after a
// closing quote) is skipped to its line end; an unclosed quote runs to the
// end of the text and that record is dropped. The header row is the first
// record naming every required column, so notes above it are passed over.
// At most 200,000 data rows are kept; blank rows are not counted. Cells are
// views into the file's text, which the table keeps: a quoted cell is
// unescaped where it lies, its doubled quotes halved in place.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::linkedin {

inline constexpr std::size_t kMaxTableRows = 200'000;

struct Column {
  std::string_view name;
  std::vector<std::string_view> aliases;
};

struct ColumnSet {
  std::vector<Column> columns;  // in the order that decides a header cell
  std::vector<std::string_view> required;
};

const ColumnSet& connection_columns();
const ColumnSet& profile_columns();
const ColumnSet& message_columns();

// A record's cells, viewing into the text they were read from.
using Row = std::vector<std::string_view>;

struct Table {
  std::unique_ptr<std::string> text;  // the file's text, which the rows view into
  std::vector<Row> rows;
  std::map<std::string, std::size_t, std::less<>> columns;

  // The cell of `column` in `row`, trimmed; empty when there is none.
  std::string_view get(const Row& row, std::string_view column) const;
  // The place of `column`, for reading many rows by `cell`.
  std::optional<std::size_t> index(std::string_view column) const;
  // The cell at `index` in `row`, trimmed; empty when there is none.
  static std::string_view cell(const Row& row, std::optional<std::size_t> index);
};

// Splits CSV text into its records, unescaping quoted cells within `text`,
// which the records view into; faulty ones are left out.
std::vector<Row> csv_records(std::string& text, std::size_t limit = SIZE_MAX);

// The table, or none when no record names every required column.
std::optional<Table> read_table(std::string text, const ColumnSet& set);

// A header cell as it is compared with the aliases.
std::string header_name(std::string_view cell);

}  // namespace ostrel::linkedin
