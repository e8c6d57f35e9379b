// The message archive's readers of outside input: the account service's
// status, batch and completion answers, the signed media upload addresses
// they carry, and the Instagram worker's dm_archive reply. An answer may
// settle only rows that were sent, never both keep and refuse one, and send
// media only to the storage host; every Instagram row that comes out is one
// the archive queue can take.
#include <set>

#include "core/json.h"
#include "desktop/sources/message_archive/instagram_archive.h"
#include "desktop/sources/message_archive/service_answers.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::message_archive;
using fuzz::promise;
using json::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  auto parsed = json::parse_strict(text);
  if (!parsed) return 0;
  const Json& input = *parsed;

  for (const auto& [source, generation] : read_status(input).generations) {
    promise(generation >= 1 && generation <= 9'007'199'254'740'991, "a generation out of range");
    (void)source;
  }

  std::set<std::string> sent = {std::string(64, 'a'), std::string(64, 'b')};
  if (input.is_object() && input.contains("sent") && input["sent"].is_array()) {
    for (const auto& key : input["sent"]) {
      if (key.is_string()) sent.insert(key.get<std::string>());
    }
  }
  for (const char* host : {"127.0.0.1:4100", "storage.example.com"}) {
    BatchAnswer answer = read_batch_answer(input, sent, host);
    std::set<std::string> synced(answer.settled.synced.begin(), answer.settled.synced.end());
    for (const auto& key : answer.settled.synced) promise(sent.contains(key), "a row settled that was not sent");
    for (const auto& key : answer.settled.dropped) {
      promise(sent.contains(key), "a row refused that was not sent");
      promise(!synced.contains(key), "a row both kept and refused");
    }
    promise(synced.size() == answer.settled.synced.size(), "a row kept twice");
    for (const auto& wanted : answer.wanted) {
      promise(sent.contains(wanted.row_key), "media asked for a row that was not sent");
      promise(archive_key(wanted.sha256), "media asked by a digest that is none");
      promise(media_upload_url(wanted.url, host).value_or("") == wanted.url, "an upload to an unchecked address");
      promise(wanted.url.find(std::string(kMediaUploadPrefix) + wanted.sha256 + "?") != std::string::npos,
              "an upload address of another object");
    }
    for (const auto& key : read_completion(input, sent)) promise(sent.contains(key), "a completion of another row");
  }
  if (input.is_string()) {
    if (auto url = media_upload_url(input.get<std::string>(), "127.0.0.1:4100")) {
      promise(url->starts_with("http://127.0.0.1:4100/") || url->starts_with("https://127.0.0.1:4100/"),
              "an address off the storage host");
    }
  }

  constexpr std::int64_t kNow = 1'800'000'000;
  if (auto batch = instagram_batch(input, kNow)) {
    promise(batch->rows.size() <= 1000, "more rows than the queue takes at once");
    promise(batch->skipped || !batch->account.empty(), "rows without their account");
    for (const auto& row : batch->rows) {
      promise(row["account"] == batch->account, "a row of another account");
      const std::string kind = row["kind"];
      promise(kind == "upsert" || kind == "reaction", "a row of another kind");
      promise(row["sentAt"].get<std::int64_t>() <= kNow + 300, "a row from the future");
      if (kind == "upsert") {
        promise(row.contains("text") || row.contains("downloads") || row.contains("unavailable"), "an empty message");
      } else {
        promise(!row.contains("text") && row["reaction"].is_object(), "a reaction with a text or without its emoji");
      }
      if (row.contains("text")) {
        for (unsigned char c : row["text"].get<std::string>()) promise(c >= 0x20 || c == '\n', "a control character kept");
      }
    }
  }
  return 0;
}
