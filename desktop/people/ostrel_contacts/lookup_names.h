// The names the contact matcher and the person lookup read the worker's
// answers with; included only by their sources.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/people/ostrel_contacts/json_members.h"

namespace ostrel::last_contact {

namespace asio = boost::asio;
using json::Json;
using ostrel_contacts::copy_or_null;
using ostrel_contacts::member;
using ostrel_contacts::text_of;

}  // namespace ostrel::last_contact
