// A private Evolution Data Server for one test process: a session bus of its
// own (its address put in DBUS_SESSION_BUS_ADDRESS), the source registry and
// the address book factory started in a temporary home, and contacts added
// to the built-in book through libebook, as a person's other programs add
// them. GLib keeps one session bus per process: make one of these per test
// program, before anything else asks for the bus.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct BookContact {
  std::string given, family, org;
  std::vector<std::string> phones, emails;
  std::optional<std::string> photo_bytes;  // inline picture
  std::optional<std::string> photo_uri;    // a picture by address (file:///…)
};

class EvolutionBook {
 public:
  EvolutionBook();
  ~EvolutionBook();
  EvolutionBook(const EvolutionBook&) = delete;
  EvolutionBook& operator=(const EvolutionBook&) = delete;

  // Whether the bus came up (dbus-daemon and the services are installed).
  bool bus_ready() const;
  // Starts the registry and the factory and waits until the registry answers.
  bool start_services();
  // Adds a contact to the built-in book; its identifier, or nothing.
  std::optional<std::string> add(const BookContact& contact);
  bool add_many(const std::vector<BookContact>& contacts);
  // Replaces the phones of the contact with `uid`.
  bool set_phones(const std::string& uid, const std::vector<std::string>& phones);
  std::string home() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ostrel::testing
