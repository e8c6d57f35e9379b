// The web interface embedded into the program when it was built: every file
// of the static export, brotli-compressed, with the script hashes of the
// pages' policy. The bytes stay compressed in the program's read-only data.
#pragma once

#include "desktop/app/web_assets.h"

namespace ostrel::web_interface {

const app::WebAssets& embedded_web_interface();

}  // namespace ostrel::web_interface
