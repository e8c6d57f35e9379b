// The signed storage addresses the cloud social service hands out: an
// accepted address is the text itself, goes to the storage host over https
// (http only on loopback), keeps to the profile-image folder without "/../"
// and carries exactly one non-empty token.
#include <string>

#include "desktop/sources/social_mirror/storage_upload.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

int tokens(std::string_view url) {
  std::string_view query = url.substr(url.find('?') == std::string_view::npos ? url.size() : url.find('?') + 1);
  int count = 0;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query = pair.size() < query.size() ? query.substr(pair.size() + 1) : std::string_view();
    if (pair.substr(0, pair.find('=')) == "token") {
      promise(pair.size() > 6, "an empty token passed");
      ++count;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  for (const char* host : {"storage.example.com", "127.0.0.1:8443"}) {
    auto accepted = social_mirror::upload_url(text, host);
    if (!accepted) {
      promise(accepted.error() == social_mirror::kInvalidUploadUrlText ||
                  accepted.error() == social_mirror::kUnexpectedDestinationText,
              "an unknown refusal");
      continue;
    }
    promise(*accepted == text, "an accepted address that is not the text given");
    const std::string lower = [&] {
      std::string out(text);
      for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return out;
    }();
    const bool secure = lower.starts_with(std::string("https://") + host);
    const bool loopback = lower.starts_with(std::string("http://") + host) && std::string(host).starts_with("127.");
    promise(secure || loopback, "an address outside the storage host passed");
    const std::string_view path = text.substr(0, text.find('?'));
    promise(path.find("/../") == std::string_view::npos, "a climbing path passed");
    promise(text.find('#') == std::string_view::npos, "a fragment passed");
    promise(text.find(social_mirror::kUploadPathPrefix) != std::string_view::npos, "another folder passed");
    promise(tokens(text) == 1, "not exactly one token passed");
  }
  return 0;
}
