// Absolute web addresses as browsers read them (the WHATWG URL rules), for
// the links that the shell accepts from the system and from pages and for the
// home relay's address. Only what those need is read: the "https"/"http" and
// "wss"/"ws" schemes with domain hosts, IPv4 hosts in every form a browser
// takes (shorthand, hexadecimal, octal; given back in dotted decimal) and
// bracketed IPv6 hosts, and non-special schemes such as the program's own
// `ostrel`. An address this reader cannot place exactly as a browser would
// (a host outside ASCII, an IPv6 address with an IPv4 tail, a relative
// address) is refused rather than guessed at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::web_address {

struct Address {
  std::string scheme;    // lowered, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host;  // none for an address without authority
  std::optional<int> port;          // none when absent or the scheme's default
  std::string path;                 // serialised path, e.g. "/a/b"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The port written or implied by the scheme; none when neither.
  std::optional<int> effective_port() const;
  std::string serialise() const;
};

// Reads an absolute address; none when it does not parse.
std::optional<Address> parse(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes application/x-www-form-urlencoded text into its pairs.
FormPairs form_decode(std::string_view text);
// Encodes pairs in application/x-www-form-urlencoded form.
std::string form_encode(const FormPairs& pairs);

}  // namespace ostrel::web_address
