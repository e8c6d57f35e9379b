// The desktop's own address book on Linux: Evolution Data Server, read
// through libebook when its source registry is on the session bus. Linux
// asks no permission for it: the book is readable whenever the registry
// answers, and unavailable when none runs. The registry is never started
// by us; a desktop that does not run it keeps its contacts elsewhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::contacts_eds {

struct Contact {
  std::string given, family, org;
  std::vector<std::string> phones, emails;
  std::optional<std::string> photo;  // the picture's bytes, inline or from its file
};

// Whether the registry's name has an owner on the session bus.
bool registry_running();

// Takes one contact; answers whether more are wanted.
using Visit = std::function<bool(Contact&& contact)>;

// Hands the contacts of every enabled address book, in the books' order, to
// `visit` until it wants no more; false when the registry does not answer.
// The cards are fetched a small batch at a time, so that a book of any size
// holds no more than one batch in memory beside what `visit` keeps. A book
// that cannot be opened is passed over. With `photos`, each contact's
// picture is read, up to `max_photo` bytes (a larger or unreadable one is
// left out, the contact kept).
bool read_contacts(bool photos, std::size_t max_photo, const Visit& visit);

// One card as the book keeps it (vCard text), read as `read_contacts` reads
// each contact. Every text is UTF-8.
Contact from_vcard(const std::string& vcard, std::size_t max_photo);

}  // namespace ostrel::contacts_eds
