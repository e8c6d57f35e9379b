// The account service's people-tool replies, as JSON: the payload read from
// `structuredContent` or the `content` texts, the receipt of a link save or
// removal, the older attribution form and the read-back of a person. A
// confirmed save names exactly the platform, handle and account asked; a
// read-back gives exactly one personal account of the person.
#include "core/json.h"
#include "desktop/people/contact_links/contact_add_handle.h"
#include "desktop/people/contact_links/link_checks.h"
#include "desktop/people/instagram_links/link_receipts.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = json::parse_strict(fuzz::text_of(data, size));
  if (!reply) return 0;
  constexpr char kAccount[] = "0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d";
  contact_links::data_of(*reply);
  contact_links::handle_saved(*reply, "phone");
  for (const char* operation : {"save", "unlink"}) {
    for (auto expected : {std::optional<std::string>(), std::optional<std::string>(kAccount)}) {
      auto confirmed = contact_links::confirmed_receipt(*reply, operation, "other", "+15550001", expected);
      if (confirmed && std::string_view(operation) == "save") {
        const json::Json& account = (*confirmed)["account"];
        promise(account["platform"] == "other", "a save confirmed on another platform");
        promise(!expected || account["id"] == *expected, "a save confirmed for another account");
      }
      instagram_links::confirmed_receipt(*reply, operation, "ada.codes", expected);
    }
  }
  instagram_links::has_legacy_attribution_receipt(*reply);
  auto picked = instagram_links::readback_account(*reply, "p-1", "ada.codes", std::nullopt);
  if (picked) promise((*picked)["account"]["kind"] == "personal", "a read-back of a non-personal account");
  return 0;
}
