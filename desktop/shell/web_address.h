// The shell reads web addresses by the rule in core, which the peer
// messaging library below the program uses too.
#pragma once

#include "core/web_address.h"
