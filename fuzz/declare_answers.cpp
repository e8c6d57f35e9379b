// The account service's answer to a declare of source photos, read against
// the declared batch: a photo to upload names a due item of the batch, goes
// only to an address the storage check accepts, and carries exactly the
// bytes of that item's JPEG text.
#include <algorithm>
#include <cctype>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/sources/social_mirror/storage_upload.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "desktop/sources/source_avatars/declare_answers.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::source_avatars;
using fuzz::promise;
using json::Json;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (auto bytes = unhex(text)) promise(bytes->size() * 2 == text.size(), "decoded bytes of the wrong length");

  Json input = Json::parse(text, nullptr, false);
  if (!input.is_object() || !input.contains("answer") || !input.contains("due")) return 0;
  std::vector<Json> due;
  if (input["due"].is_array()) due.assign(input["due"].begin(), input["due"].end());
  const Json& answer = input["answer"];
  if (!answer.is_array()) return 0;
  for (const char* host : {"127.0.0.1:8443", "storage.example.com"}) {
    for (const Json& element : answer) {
      AnswerStep step = answer_step(element, due, host);
      const Json* finished = nullptr;
      if (auto* stored = std::get_if<StoredPhoto>(&step)) finished = &stored->finished;
      if (auto* upload = std::get_if<UploadPhoto>(&step)) {
        finished = &upload->finished;
        promise(social_mirror::upload_url(upload->url, host).value_or("") == upload->url,
                "an upload goes to an address the storage check refuses");
        auto item = std::find_if(due.begin(), due.end(), [&](const Json& d) {
          return d.is_object() && d.value("source", Json()) == upload->finished["source"] &&
                 d.value("sha256", Json()) == upload->finished["sha256"];
        });
        promise(item != due.end(), "an upload names no due item");
        const Json& jpeg = (*item)["jpeg"];
        promise(jpeg.is_string() && lower(jpeg.get<std::string>()) ==
                                        to_hex(ByteView(reinterpret_cast<const std::uint8_t*>(upload->bytes.data()),
                                                        upload->bytes.size())),
                "the uploaded bytes are not the due item's JPEG");
      }
      if (finished != nullptr) {
        promise((*finished)["source"] == element["source"] && (*finished)["sha256"] == element["sha256"],
                "a finished photo is not the one the answer named");
      }
    }
  }
  return 0;
}
