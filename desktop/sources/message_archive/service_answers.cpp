#include "desktop/sources/message_archive/service_answers.h"

#include <algorithm>
#include <cctype>

namespace ostrel::message_archive {

namespace {

using json::Json;

constexpr std::int64_t kMaxGeneration = 9'007'199'254'740'991;
constexpr std::size_t kMaxUrlBytes = 4096;
constexpr std::size_t kMaxWanted = 1000;

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::vector<std::string> sent_keys(const Json& answer, const char* name, const std::set<std::string>& sent) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  const Json* list = member(answer, name);
  if (!list || !list->is_array()) return keys;
  for (const auto& key : *list) {
    if (!key.is_string()) continue;
    const std::string& k = key.get_ref<const std::string&>();
    if (sent.contains(k) && seen.insert(k).second) keys.push_back(k);
  }
  return keys;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool loopback(std::string_view authority) {
  if (authority.starts_with("[::1]")) return authority.size() == 5 || authority[5] == ':';
  std::string_view host = authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

bool archive_key(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

ServerStatus read_status(const Json& answer) {
  ServerStatus status;
  for (auto [key, flag] : {std::pair{"enabled", &status.enabled}, std::pair{"allowed", &status.allowed},
                           std::pair{"encryption", &status.encryption}}) {
    const Json* value = member(answer, key);
    if (value && value->is_boolean()) *flag = value->get<bool>();
  }
  if (const Json* types = member(answer, "mediaTypes"); types && types->is_array()) {
    for (const auto& type : *types) {
      if (type.is_string() && type.get_ref<const std::string&>().size() <= 100 && status.media_types.size() < 50) {
        status.media_types.push_back(type);
      }
    }
  }
  const Json* sources = member(answer, "sources");
  if (!sources || !sources->is_object()) return status;
  for (const auto& [source, state] : sources->items()) {
    const Json* generation = member(state, "generation");
    if (!generation || !generation->is_number_integer()) continue;
    if (generation->is_number_unsigned() && generation->get<std::uint64_t>() > std::uint64_t(kMaxGeneration)) continue;
    std::int64_t value = generation->get<std::int64_t>();
    if (value >= 1 && value <= kMaxGeneration) status.generations[source] = value;
  }
  return status;
}

std::optional<std::string> media_upload_url(std::string_view address, std::string_view storage_host) {
  if (address.size() > kMaxUrlBytes || storage_host.empty()) return std::nullopt;
  for (char c : address) {
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127 || c == '\\') return std::nullopt;
  }
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  const std::string scheme = lower(address.substr(0, scheme_end));
  std::string_view rest = address.substr(scheme_end + 3);
  std::size_t authority_end = rest.find_first_of("/?#");
  if (authority_end == std::string_view::npos) return std::nullopt;
  const std::string authority = lower(rest.substr(0, authority_end));
  if (authority.empty() || authority.find('@') != std::string::npos || authority != lower(storage_host)) {
    return std::nullopt;
  }
  if (scheme != "https" && !(scheme == "http" && loopback(authority))) return std::nullopt;
  std::string_view after = rest.substr(authority_end);
  if (after.find('#') != std::string_view::npos) return std::nullopt;
  std::size_t query_start = after.find('?');
  std::string_view path = after.substr(0, query_start);
  if (!path.starts_with(kMediaUploadPrefix) || !archive_key(path.substr(kMediaUploadPrefix.size()))) {
    return std::nullopt;
  }
  std::string_view query = query_start == std::string_view::npos ? std::string_view() : after.substr(query_start + 1);
  int tokens = 0;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query = pair.size() < query.size() ? query.substr(pair.size() + 1) : std::string_view();
    std::string_view name = pair.substr(0, pair.find('='));
    if (name != "token") continue;
    if (pair.size() <= name.size() + 1) return std::nullopt;
    ++tokens;
  }
  if (tokens != 1) return std::nullopt;
  // The scheme and the host in the letters they were judged in: a later look
  // at the text ("http://127.0.0.1:4100/…") sees the address that was checked.
  return scheme + "://" + authority + std::string(after);
}

BatchAnswer read_batch_answer(const Json& answer, const std::set<std::string>& sent, std::string_view storage_host) {
  BatchAnswer read;
  read.settled.synced = sent_keys(answer, "synced", sent);
  read.settled.dropped = sent_keys(answer, "dropped", sent);
  // A key the service both holds and refused is taken as refused: it never
  // counts as backed up on a contradiction.
  std::erase_if(read.settled.synced, [&](const std::string& key) {
    return std::find(read.settled.dropped.begin(), read.settled.dropped.end(), key) != read.settled.dropped.end();
  });
  const Json* uploads = member(answer, "uploads");
  if (!uploads || !uploads->is_array()) return read;
  for (const auto& item : *uploads) {
    if (read.wanted.size() >= kMaxWanted) break;
    const std::string* row = text(item, "rowKey");
    const std::string* sha = text(item, "sha256");
    const std::string* url = text(item, "signedUrl");
    const Json* position = member(item, "position");
    if (!row || !sent.contains(*row) || !sha || !archive_key(*sha) || !url || !position ||
        !position->is_number_integer() || position->get<std::int64_t>() < 0 || position->get<std::int64_t>() > 9) {
      continue;
    }
    auto address = media_upload_url(*url, storage_host);
    if (!address || address->find(std::string(kMediaUploadPrefix) + *sha + "?") == std::string::npos) continue;
    read.wanted.push_back({*row, position->get<std::int64_t>(), *sha, std::move(*address)});
  }
  return read;
}

std::vector<std::string> read_completion(const Json& answer, const std::set<std::string>& sent) {
  return sent_keys(answer, "synced", sent);
}

}  // namespace ostrel::message_archive
