// The two people tools as the data tool bridge sees them: their catalogue
// (name, description, input schema, read-only hints), and the area that
// serves their calls. `attach` makes the bridge list and serve them.
//
// A message search asks the owner through the bridge's review handler
// ("ostrel_local_search_messages"); only an answered review that allows it
// lets any message text be read.
#pragma once

#include <memory>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"

namespace ostrel::last_contact {

// A new list of the two specifications, "local_last_contact" first.
json::Json catalog();

std::shared_ptr<ostrel_tools::MessageLookups> people_tools();

// Puts the people tools into the application's local areas.
void attach(const app::AppHandle& app);

}  // namespace ostrel::last_contact
