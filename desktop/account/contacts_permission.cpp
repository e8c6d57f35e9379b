#include "desktop/account/contacts_permission.h"

namespace ostrel::ostrel_contacts {

int ostrel_contacts_status() { return kContactsUnavailable; }

int ostrel_contacts_request() { return kContactsUnavailable; }

}  // namespace ostrel::ostrel_contacts
