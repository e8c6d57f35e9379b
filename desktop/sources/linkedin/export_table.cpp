#include "desktop/sources/linkedin/export_table.h"

#include <cstring>

#include "desktop/sources/linkedin/export_text.h"

namespace ostrel::linkedin {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The CSV reader's position in the text and the record it is building. A
// quoted cell is unescaped where it lies: its bytes move towards its start
// as doubled quotes are halved, and its view covers what they became.
class CsvReader {
 public:
  explicit CsvReader(std::string& text) : text_(text.data()), size_(text.size()) {}

  enum class Outcome { Record, Faulty, End };

  Outcome next(Row& cells) {
    cells.clear();
    // A record moved out leaves no room behind; the next is about as wide.
    cells.reserve(width_);
    if (at_ >= size_) return Outcome::End;
    const std::string_view text(text_, size_);
    while (true) {
      if (at_ < size_ && text_[at_] == '"') {
        ++at_;
        char* const start = text_ + at_;
        char* written = start;
        bool closed = false;
        while (at_ < size_) {
          std::size_t quote = text.find('"', at_);
          if (quote == std::string_view::npos) break;
          const std::size_t length = quote - at_;
          if (written != text_ + at_) std::memmove(written, text_ + at_, length);
          written += length;
          at_ = quote + 1;
          if (at_ < size_ && text_[at_] == '"') {
            *written++ = '"';
            ++at_;
            continue;
          }
          closed = true;
          break;
        }
        if (!closed) {
          at_ = size_;
          return Outcome::Faulty;
        }
        if (at_ < size_ && text_[at_] != ',' && text_[at_] != '\n' && text_[at_] != '\r') {
          skip_line();
          return Outcome::Faulty;
        }
        cells.emplace_back(start, static_cast<std::size_t>(written - start));
      } else {
        std::size_t end = text.find_first_of(",\r\n\"", at_);
        if (end == std::string_view::npos) end = size_;
        if (end < size_ && text_[end] == '"') {
          skip_line();
          return Outcome::Faulty;
        }
        cells.push_back(text.substr(at_, end - at_));
        at_ = end;
      }
      if (at_ < size_ && text_[at_] == ',') {
        ++at_;
        continue;
      }
      width_ = cells.size();
      end_line();
      return Outcome::Record;
    }
  }

 private:
  void end_line() {
    if (at_ < size_ && text_[at_] == '\r') ++at_;
    if (at_ < size_ && text_[at_] == '\n') ++at_;
  }
  void skip_line() {
    std::size_t end = std::string_view(text_, size_).find_first_of("\r\n", at_);
    at_ = end == std::string_view::npos ? size_ : end;
    end_line();
  }

  char* text_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t width_ = 0;
};

bool blank(const Row& row) {
  for (std::string_view cell : row) {
    if (!trim(cell).empty()) return false;
  }
  return true;
}

// The columns this record names, when it names every required one.
std::optional<std::map<std::string, std::size_t, std::less<>>> header_of(const Row& record, const ColumnSet& set) {
  std::map<std::string, std::size_t, std::less<>> found;
  for (std::size_t index = 0; index < record.size(); ++index) {
    const std::string name = header_name(record[index]);
    bool matched = false;
    for (const Column& column : set.columns) {
      for (std::string_view alias : column.aliases) {
        if (alias == name) {
          found.emplace(std::string(column.name), index);  // the leftmost cell wins
          matched = true;
          break;
        }
      }
      if (matched) break;
    }
  }
  for (std::string_view required : set.required) {
    if (!found.contains(required)) return std::nullopt;
  }
  return found;
}

const std::vector<std::string_view> kFirstAliases = {"first name", "firstname", "vorname", "prénom", "prenom", "nombre", "nome"};

}  // namespace

const ColumnSet& connection_columns() {
  static const ColumnSet set{
      {
          {"first", kFirstAliases},
          {"last", {"last name", "lastname", "surname", "nachname", "nom", "nom de famille", "apellidos", "apellido", "cognome",
                    "sobrenome"}},
          {"url", {"url", "profile url", "linkedin url", "profil-url", "url du profil"}},
          {"email", {"email address", "e-mail address", "email", "e-mail", "e-mail-adresse", "adresse e-mail", "adresse email",
                     "dirección de correo electrónico", "correo electrónico", "endereço de e-mail", "indirizzo email"}},
          {"company", {"company", "unternehmen", "firma", "entreprise", "empresa", "azienda"}},
          {"position", {"position", "poste", "cargo", "posizione", "title", "job title"}},
          {"connected", {"connected on", "connected", "verbunden am", "vernetzt am", "date de connexion", "connecté le",
                         "conectado el", "fecha de conexión", "collegato il", "conectado em"}},
      },
      {"first", "last"}};
  return set;
}

const ColumnSet& profile_columns() {
  static const ColumnSet set{
      {
          {"first", kFirstAliases},
          {"last", {"last name", "lastname", "nachname", "nom", "apellidos", "cognome", "sobrenome"}},
          {"headline", {"headline", "titel", "titre", "titular"}},
      },
      {"first", "last"}};
  return set;
}

const ColumnSet& message_columns() {
  static const ColumnSet set{
      {
          {"conversation", {"conversation id", "conversationid"}},
          {"title", {"conversation title"}},
          {"from", {"from", "sender", "sender name"}},
          {"from_url", {"sender profile url", "sender url", "from profile url"}},
          {"to", {"to", "recipients", "recipient names"}},
          {"to_urls", {"recipient profile urls", "recipient profile url", "recipient urls", "to profile urls"}},
          {"date", {"date", "sent at", "date sent"}},
          {"subject", {"subject"}},
          {"content", {"content", "body", "message"}},
          {"folder", {"folder"}},
          {"draft", {"is message draft", "draft"}},
      },
      {"conversation", "from", "date"}};
  return set;
}

std::string_view Table::get(const Row& row, std::string_view column) const { return cell(row, index(column)); }

std::optional<std::size_t> Table::index(std::string_view column) const {
  auto found = columns.find(column);
  if (found == columns.end()) return std::nullopt;
  return found->second;
}

std::string_view Table::cell(const Row& row, std::optional<std::size_t> index) {
  if (!index || *index >= row.size()) return {};
  return trim(row[*index]);
}

std::vector<Row> csv_records(std::string& text, std::size_t limit) {
  std::vector<Row> records;
  CsvReader reader(text);
  Row cells;
  while (records.size() < limit) {
    auto outcome = reader.next(cells);
    if (outcome == CsvReader::Outcome::End) break;
    if (outcome == CsvReader::Outcome::Record) records.push_back(std::move(cells));
  }
  return records;
}

std::optional<Table> read_table(std::string text, const ColumnSet& set) {
  auto kept = std::make_unique<std::string>(std::move(text));
  CsvReader reader(*kept);
  Row cells;
  std::optional<Table> table;
  while (true) {
    auto outcome = reader.next(cells);
    if (outcome == CsvReader::Outcome::End) break;
    if (outcome == CsvReader::Outcome::Faulty) continue;
    if (!table) {
      if (auto columns = header_of(cells, set)) {
        table.emplace();
        table->columns = std::move(*columns);
        table->text = std::move(kept);
      }
      continue;
    }
    if (blank(cells)) continue;
    if (table->rows.size() == kMaxTableRows) break;
    table->rows.push_back(std::move(cells));
  }
  return table;
}

std::string header_name(std::string_view cell) {
  while (cell.starts_with(kByteOrderMark)) cell.remove_prefix(kByteOrderMark.size());
  std::string name = lower(trim(cell));
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  std::string folded;
  for (char c : name) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space) {
      folded += c;
    } else if (folded.empty() || folded.back() != ' ') {
      folded += ' ';
    }
  }
  return folded;
}

}  // namespace ostrel::linkedin
