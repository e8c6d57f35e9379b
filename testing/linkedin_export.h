// A LinkedIn data export as LinkedIn writes it, as a ZIP and as a folder:
// Connections.csv with its notes lines, a blank line and a byte-order mark
// before the header, quoted commas, line breaks and doubled quotes, and
// "15 Jan 2024" dates; messages.csv with upper-case headers, "… UTC" dates,
// a draft, a spam row and a group conversation; Profile.csv. ZIP entries can
// be added as a "__MACOSX" shadow, under a code-page-437 name, encrypted,
// as a link, or in UTF-16. Test and bench code (links libzip).
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace ostrel::testing {

inline constexpr char kLinkedInOwnerName[] = "Olga Owner";
inline constexpr char kLinkedInOwnerUrl[] = "https://www.linkedin.com/in/olga-owner";

struct LinkedInShape {
  int connections = 3;                 // "Person<i> Example", in/person-<i>, person<i>@example.com
  int conversations = 2;               // one-to-one with person 0, 1, …
  int messages_per_conversation = 3;   // alternating person and owner
  bool extras = true;                  // a draft, a spam row and a group conversation
  std::int64_t first_at = 1'705'312'800;  // 2024-01-15 10:00:00 UTC
};

inline std::string linkedin_time(std::int64_t at) {
  std::int64_t days = at >= 0 ? at / 86'400 : (at - 86'399) / 86'400;
  std::int64_t rest = at - days * 86'400;
  // Civil date from days (Howard Hinnant's algorithm).
  std::int64_t z = days + 719'468;
  std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  std::int64_t doe = z - era * 146'097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
}

inline std::string linkedin_person_url(int i) { return fmt::format("https://www.linkedin.com/in/person-{}", i); }

inline std::string linkedin_connections_csv(const LinkedInShape& shape) {
  std::string text =
      "\xEF\xBB\xBFNotes:\n"
      "\"When exporting your connection data, you may notice that some of the email addresses are missing. You will "
      "only see email addresses for connections who have allowed their connections to see or download their email "
      "address using this setting https://www.linkedin.com/psettings/privacy/email. You can learn more here: "
      "https://www.linkedin.com/help/linkedin/answer/261\"\n"
      "\n"
      "First Name,Last Name,URL,Email Address,Company,Position,Connected On\n";
  text.reserve(text.size() + static_cast<std::size_t>(shape.connections) * 120);
  for (int i = 0; i < shape.connections; ++i) {
    std::string company = i % 3 == 1 ? "\"Acme, Inc.\"" : fmt::format("Company {}", i % 97);
    std::string position = i % 3 == 2 ? "\"Head of \"\"Growth\"\"\nEMEA\"" : "Engineer";
    std::string email = i % 2 == 0 ? fmt::format("Person{}@Example.com", i) : "";
    text += fmt::format("Person{},Example,{},{},{},{},15 Jan 2024\n", i, linkedin_person_url(i), email, company, position);
  }
  return text;
}

inline std::string linkedin_messages_csv(const LinkedInShape& shape) {
  std::string text =
      "CONVERSATION ID,CONVERSATION TITLE,FROM,SENDER PROFILE URL,TO,RECIPIENT PROFILE URLS,DATE,SUBJECT,CONTENT,FOLDER,"
      "IS MESSAGE DRAFT\n";
  std::int64_t at = shape.first_at;
  auto row = [&](const std::string& conversation, const std::string& from, const std::string& from_url,
                 const std::string& to, const std::string& to_urls, std::int64_t when, const std::string& content,
                 const std::string& folder, const std::string& draft) {
    text += fmt::format("{},,{},{},\"{}\",\"{}\",{},,\"{}\",{},{}\n", conversation, from, from_url, to, to_urls,
                        linkedin_time(when), content, folder, draft);
  };
  for (int c = 0; c < shape.conversations; ++c) {
    const std::string id = fmt::format("2-conversation-{}==", c);
    const std::string person = fmt::format("Person{} Example", c);
    for (int m = 0; m < shape.messages_per_conversation; ++m) {
      const bool from_person = m % 2 == 0;
      row(id, from_person ? person : kLinkedInOwnerName, from_person ? linkedin_person_url(c) : kLinkedInOwnerUrl,
          from_person ? kLinkedInOwnerName : person, from_person ? kLinkedInOwnerUrl : linkedin_person_url(c), at++,
          fmt::format("Message {} of conversation {}, with a comma", m, c), "INBOX", "false");
    }
  }
  if (shape.extras) {
    row("2-conversation-0==", kLinkedInOwnerName, kLinkedInOwnerUrl, "Person0 Example", linkedin_person_url(0), at++,
        "an unsent draft", "INBOX", "true");
    row("2-spam==", "Spammer", "https://www.linkedin.com/in/spammer", kLinkedInOwnerName, kLinkedInOwnerUrl, at++,
        "buy now", "SPAM", "false");
    row("2-group==", kLinkedInOwnerName, kLinkedInOwnerUrl, "Ann One, Bob Two",
        "https://www.linkedin.com/in/ann-one https://www.linkedin.com/in/bob-two", at++, "hello both", "INBOX", "false");
    row("2-group==", "Ann One", "https://www.linkedin.com/in/ann-one", "Olga Owner, Bob Two",
        fmt::format("{} https://www.linkedin.com/in/bob-two", kLinkedInOwnerUrl), at++, "hi", "INBOX", "false");
  }
  return text;
}

inline std::string linkedin_profile_csv() {
  return "First Name,Last Name,Maiden Name,Address,Birth Date,Headline,Summary,Industry,Zip Code,Geo Location\n"
         "Olga,Owner,,,,\"Founder, Ostrel\",,Software,,Berlin\n";
}

inline std::string utf16_of(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct ZipItem {
  std::string name;
  std::string data;
  bool encrypted = false;
  bool link = false;
  bool cp437 = false;  // the name's bytes are code page 437, not flagged UTF-8
};

// The ZIP file's bytes, written through a file in `folder`.
inline std::string linkedin_zip(const std::filesystem::path& folder, const std::vector<ZipItem>& items) {
  const std::filesystem::path path = folder / "building.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open");
  for (const ZipItem& item : items) {
    zip_source_t* source = zip_source_buffer(archive, item.data.data(), item.data.size(), 0);
    zip_int64_t index =
        zip_file_add(archive, item.name.c_str(), source, item.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add");
    if (item.encrypted && zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "secret") != 0) {
      throw std::runtime_error("zip_file_set_encryption");
    }
    if (item.link) zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The whole export: the three files inside "Export/" of a ZIP.
inline std::vector<ZipItem> linkedin_items(const LinkedInShape& shape) {
  return {{"Export/Connections.csv", linkedin_connections_csv(shape)},
          {"Export/messages.csv", linkedin_messages_csv(shape)},
          {"Export/Profile.csv", linkedin_profile_csv()}};
}

}  // namespace ostrel::testing
