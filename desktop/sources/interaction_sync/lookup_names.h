// The names the contact matcher and the person lookup read the worker's
// answers with; included only by their sources.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "core/json_members.h"

namespace ostrel::last_contact {

namespace asio = boost::asio;
using json::Json;
using json::copy_or_null;
using json::member;
using json::text_of;

}  // namespace ostrel::last_contact
