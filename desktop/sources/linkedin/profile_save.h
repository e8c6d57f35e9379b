// One LinkedIn profile saved onto a contact of the owner's account and
// linked on this computer: the contact created when needed, its company and
// job title filled in, the LinkedIn account attached with a short note, and
// the profile key stored with the person, the account and a small body.
//
// Every account change goes through one people tool with a request id that
// is written into the stored body before the call and reused by a later
// save, so a save that failed half-way repeats its request instead of
// creating a second contact. The caller holds the LinkedIn `running` permit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/linkedin/match_plan.h"

namespace ostrel::linkedin {

inline constexpr std::size_t kMaxNoteChars = 1'000;
inline constexpr char kNotConfirmedText[] = "Ostrel has not confirmed this contact. Retry; it will not create another contact.";
inline constexpr char kNoReceiptCheckText[] = "Ostrel did not confirm the link. Retry the saved request.";

struct CreateTarget {
  std::string name;
  std::optional<std::string> email;
};
struct PersonTarget {
  std::string person_id;
};
using Target = std::variant<CreateTarget, PersonTarget>;

struct SaveRequest {
  std::string profile_key;
  std::vector<std::string> note_lines;
  Target target;
  Work work;
  std::optional<std::string> account_id;
  std::optional<std::string> connected_on;
  std::optional<Work> existing_work;
  json::Json profile;
  bool overwrite_work = false;
};

struct SavedProfile {
  std::string person_id;
  std::string account_id;
  bool created = false;
  bool existing_by_name = false;
  bool work_saved = false;
};

struct WorkPatch {
  Work to_write;
  Work to_note;
};

struct CreatedPerson {
  std::string person_id;
  bool duplicate = false;
};

std::optional<json::Json> receipt_data(const json::Json& result);
bool tool_ok(const json::Json& result);
std::expected<CreatedPerson, std::string> created_person(const json::Json& result);
WorkPatch work_patch(const Work& work, const std::optional<Work>& known, bool overwrite);
void work_args(json::Json& arguments, const Work& work);
std::optional<std::string> account_note(const std::optional<std::string>& occupation,
                                        const std::optional<std::string>& company,
                                        const std::vector<std::string>& note_lines,
                                        const std::optional<std::string>& connected_on);

boost::asio::awaitable<std::expected<SavedProfile, std::string>> save_profile(app::AppHandle app, SaveRequest request,
                                                                              std::string owner,
                                                                              std::uint64_t generation);

}  // namespace ostrel::linkedin
