// The owner's choice of a source photo for a contact. The page names the
// photo only by source and fingerprint, or by the Instagram address it was
// shown; the bytes are taken again from the store or from Instagram and
// checked against the contact's current handles or link before the photo
// is set. Nothing is written when any check fails, nor when the account
// changed meanwhile.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/sources/source_avatars/avatar_roads.h"

namespace ostrel::source_avatars {

inline constexpr char kChoosePhotoText[] = "Choose a photo";
inline constexpr char kTurnOnAccessText[] = "Turn on access for this app first";
inline constexpr char kPhotoGoneText[] = "This photo is no longer saved on this computer";
inline constexpr char kPhotoMismatchText[] = "This photo no longer matches this contact";
inline constexpr char kInstagramUnlinkedText[] = "This Instagram account is no longer linked";
inline constexpr char kInstagramChangedText[] = "This Instagram photo changed. Reload and try again.";
inline constexpr char kImageUnavailableText[] = "Image expired or unavailable";
inline constexpr char kPhotoUnreadableText[] = "This photo could not be read";

struct PhotoChoice {
  std::string person_id;
  std::string source;
  std::optional<std::string> sha256;
  std::optional<std::string> url;
};

boost::asio::awaitable<AvatarResult> source_avatar_use(app::AppHandle app, std::string expected_owner,
                                                       PhotoChoice choice);

}  // namespace ostrel::source_avatars
