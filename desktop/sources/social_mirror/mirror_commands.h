// The commands that show the Instagram mirror ("Stories sync") and turn it
// on and off: `social_mirror_status`, `social_mirror_enable` and
// `social_mirror_disable`. All three check the owner first and answer with
// the status object; turning off stops a running pass, removes the local
// work entries and deletes the mirrored copy from the cloud.
#pragma once

#include <string>

#include "desktop/app/command_table.h"

namespace ostrel::social_mirror {

inline constexpr char kConnectInstagramFirstText[] = "Connect Instagram first";
inline constexpr char kNotGrantedText[] = "The Stories sync permission was not granted.";
inline constexpr char kNotOfferedText[] = "Stories sync isn't available for this account yet.";
inline constexpr char kFinishDeletingText[] = "Finish deleting previously synced Stories first.";
inline constexpr char kStillStoppingText[] = "Stories sync is still stopping. Try again shortly.";
inline constexpr std::chrono::seconds kStatusSweepDelay{2};

void register_commands(app::CommandTable& table);

}  // namespace ostrel::social_mirror
