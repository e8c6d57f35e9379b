// The Contacts permission as the access settings report it, by number:
// 0 not determined, 1 restricted, 2 denied, 3 authorized, 4 limited. This
// platform has no Contacts permission to ask for, and the address book
// reader that would stand in for it is not part of this build, so both
// answer a number outside that range, which reads as "unavailable".
#pragma once

namespace ostrel::ostrel_contacts {

inline constexpr int kContactsUnavailable = -1;

// The current status, without asking.
int ostrel_contacts_status();
// Asks for access when it was never decided, then gives the status. Blocks;
// call it only where blocking is allowed.
int ostrel_contacts_request();

}  // namespace ostrel::ostrel_contacts
