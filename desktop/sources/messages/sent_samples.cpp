#include <algorithm>

#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/links.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::imessage_view {

namespace {

using namespace local_messages;

constexpr int kRowsRead = 400;
constexpr std::size_t kMinChars = 4;
constexpr std::size_t kMaxChars = 300;

}  // namespace

ReadResult<std::vector<std::string>> sent_samples(const Store& store, std::size_t limit) {
  auto db = open(store.database);
  if (!db) return std::unexpected(db.error());
  auto schema = imessage_view::schema(*db);
  if (!schema) return std::unexpected(schema.error());
  auto stmt = db->prepare("SELECT m.text, " + Schema::opt(schema->message, "attributedBody", "NULL") +
                          " FROM message m WHERE m.is_from_me=1" + Schema::visible(schema->message) +
                          " ORDER BY m.date DESC LIMIT " + std::to_string(kRowsRead));
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  std::vector<std::string> samples;
  while (samples.size() < limit) {
    auto step = stmt->step();
    if (!step || *step == sqlite::Step::Done) break;
    auto text = opt_text_at(*stmt, 0);
    if (!text) continue;
    auto body = opt_blob_at(*stmt, 1);
    auto message = text_of(*text, body ? *body : std::nullopt);
    if (!message) continue;
    std::u32string tidy = single_spaced(*decode_utf8(*message));
    if (tidy.size() < kMinChars || tidy.size() > kMaxChars) continue;
    std::string sample = encode_utf8(tidy);
    if (!reply_drafts::links(sample).empty()) continue;
    if (std::find(samples.begin(), samples.end(), sample) != samples.end()) continue;
    samples.push_back(std::move(sample));
  }
  return samples;
}

}  // namespace ostrel::imessage_view
