// What the tests of the message readers build on: the Messages and WhatsApp
// fixture stores, the files and pictures they hold, and the home folder
// they are built under.
#pragma once

#include "testing/fixture_files.h"
#include "testing/imessage_fixture.h"
#include "testing/temp_folder.h"
#include "testing/whatsapp_fixture.h"

namespace ostrel::testing {

// A home folder of the test's own, as the applications' stores expect one.
using TempHome = TempFolder;

}  // namespace ostrel::testing
