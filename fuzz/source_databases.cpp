// The readers of the Messages and WhatsApp databases on files that those
// applications (or anything else) may have written: the first input byte
// picks the source, the rest is the database file. A read answers one of its
// fixed texts or a document within its limits, and the records shaped from
// that document stay within theirs.
#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <string>

#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "desktop/sources/reply_sync/reply_records.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

constexpr std::int64_t kNow = 1'777'636'800;

void check_document(const json::Json& document, std::string_view source) {
  const json::Json& rows = document.at("rows");
  promise(rows.is_array() && rows.size() <= recent_interactions::kMaxPeers, "too many rows");
  for (const json::Json& row : rows) {
    promise(row.at("days").size() <= recent_interactions::kMaxDays, "too many days");
    promise(row.at("peer").get<std::string>().size() <= recent_interactions::kMaxPeerBytes, "peer too long");
    const auto last = row.at("lastAt").get<std::int64_t>();
    promise(last <= kNow && last >= kNow - recent_interactions::kWindowSeconds, "a time outside the window");
  }
  auto keys = interaction_sync::match_keys(document, source);
  promise(keys.keys.size() <= interaction_sync::kMaxMatchKeys, "too many match keys");
  for (const auto& key : keys.keys) promise(key.size() <= interaction_sync::kMaxMatchKeyBytes, "a key too long");
  json::Json answer = json::Json::object();
  for (const auto& key : keys.keys) answer["matches"][key] = json::Json::array({{{"id", "p"}}});
  for (const auto& record : interaction_sync::matched_rows(document, source, answer)) {
    promise(record.at("personId") == "p", "a record of an unknown person");
  }
  promise(reply_sync::observations(document, source, answer).size() <= reply_sync::kMaxObservedRows,
          "too many observations");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view source = data[0] == 'w' ? "whatsapp" : "messages";
  const int fd = ::memfd_create("source-database", 0);
  if (fd < 0) return 0;
  const bool written = ::write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1);
  if (written) {
    source_access::SourceAccess access;
    access.set_mode(source, "read_only");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto read = recent_interactions::guarded_read(access, path, source, kNow);
    if (read) {
      promise((*read)["source"] == source && (*read)["schemaVersion"] == 2, "a document of another kind");
      check_document(*read, source);
    } else {
      promise(!read.error().empty() && read.error() != recent_interactions::kAccessOffText, "an unexpected refusal");
    }
  }
  ::close(fd);
  return 0;
}
