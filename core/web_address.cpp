#include "core/web_address.h"

#include <array>
#include <cstdint>

#include "core/percent.h"

namespace ostrel::web_address {

namespace {

using Set = bool (*)(unsigned char);

bool c0_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool fragment_set(unsigned char b) { return c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`'; }
bool query_set(unsigned char b) { return c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
bool special_query_set(unsigned char b) { return query_set(b) || b == '\''; }
// Paths keep "^" as the engines in use read it.
bool path_set(unsigned char b) { return query_set(b) || b == '?' || b == '`' || b == '{' || b == '}'; }
bool userinfo_set(unsigned char b) {
  return path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
         b == ']' || b == '^' || b == '|';
}

constexpr char kHex[] = "0123456789ABCDEF";

void encode_byte(std::string& out, unsigned char b) {
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string encode(std::string_view text, Set set) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (set(b)) encode_byte(out, b);
    else out += ch;
  }
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool forbidden_host(unsigned char b) {
  return b == 0 || b == '\t' || b == '\n' || b == '\r' || b == ' ' || b == '#' || b == '/' || b == ':' || b == '<' ||
         b == '>' || b == '?' || b == '@' || b == '[' || b == '\\' || b == ']' || b == '^' || b == '|';
}

bool forbidden_domain(unsigned char b) { return forbidden_host(b) || b < 0x20 || b == '%' || b == 0x7F; }

// A last label that a browser would read as an IPv4 number.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) if (percent::hex_value(c) < 0) return false;
    return true;
  }
  return false;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = base == 16 ? percent::hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFF'FFFFull) value = 0x1'0000'0000ull;  // too large whatever follows
  }
  return value;
}

// A host a browser reads as an IPv4 address, in dotted decimal.
std::optional<std::string> ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((value >> shift) & 0xFF);
  }
  return out;
}

// A bracketed IPv6 address in its shortest form. Addresses with an IPv4
// tail are refused.
std::optional<std::string> ipv6_host(std::string_view input) {
  if (input.size() < 3 || input.front() != '[' || input.back() != ']') return std::nullopt;
  input = input.substr(1, input.size() - 2);
  std::array<std::uint16_t, 8> pieces{};
  std::size_t count = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  if (input.starts_with("::")) {
    compress = 0;
    i = 2;
  } else if (input.starts_with(":")) {
    return std::nullopt;
  }
  while (i < input.size()) {
    if (count == 8) return std::nullopt;
    if (input[i] == ':') {
      if (compress) return std::nullopt;
      compress = count;
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (i < input.size() && length < 4 && percent::hex_value(input[i]) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(percent::hex_value(input[i]));
      ++i;
      ++length;
    }
    if (length == 0) return std::nullopt;
    pieces[count++] = static_cast<std::uint16_t>(value);
    if (i < input.size()) {
      if (input[i] != ':') return std::nullopt;
      ++i;
      if (i == input.size()) return std::nullopt;
    }
  }
  if (compress) {
    if (count > 7) return std::nullopt;  // "::" stands for at least one zero piece
    std::size_t moved = count - *compress;
    std::array<std::uint16_t, 8> out{};
    for (std::size_t k = 0; k < *compress; ++k) out[k] = pieces[k];
    for (std::size_t k = 0; k < moved; ++k) out[8 - moved + k] = pieces[*compress + k];
    pieces = out;
  } else if (count != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written "::".
  std::size_t best = 8, best_length = 1;
  for (std::size_t k = 0; k < 8;) {
    std::size_t run = 0;
    while (k + run < 8 && pieces[k + run] == 0) ++run;
    if (run > best_length) { best = k; best_length = run; }
    k += run ? run : 1;
  }
  std::string out = "[";
  constexpr char kLowerHex[] = "0123456789abcdef";
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == best) {
      out += k == 0 ? "::" : ":";
      k += best_length - 1;
      continue;
    }
    std::string piece;
    for (std::uint16_t v = pieces[k]; ; v >>= 4) {
      piece.insert(piece.begin(), kLowerHex[v & 0xF]);
      if (v < 16) break;
    }
    out += piece;
    if (k != 7) out += ':';
  }
  out += "]";
  return out;
}

std::optional<std::string> domain_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') return ipv6_host(input);
  std::string host = lowered(percent::decode(input));
  for (char c : host) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || forbidden_domain(b)) return std::nullopt;
  }
  // Labels in their ASCII-compatible encoding would need decoding to check.
  std::string_view rest = host;
  while (true) {
    auto dot = rest.find('.');
    if (rest.substr(0, dot).starts_with("xn--")) return std::nullopt;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (ends_in_number(host)) return ipv4_host(host);
  return host;
}

std::optional<std::string> opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') return std::nullopt;
  for (char c : input) if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
  return encode(input, c0_set);
}

bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool double_dot(std::string_view s) {
  std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path after the authority, which is empty or begins with a separator.
std::string read_path(std::string_view rest, bool special) {
  std::vector<std::string> segments;
  auto separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (rest.empty()) return special ? "/" : "";
  rest.remove_prefix(1);
  while (true) {
    std::size_t end = 0;
    while (end < rest.size() && !separator(rest[end])) ++end;
    std::string_view segment = rest.substr(0, end);
    bool last = end == rest.size();
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, path_set));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path;
}

}  // namespace

bool Address::special() const { return special_scheme(scheme); }

std::optional<int> Address::effective_port() const { return port ? port : default_port(scheme); }

std::string Address::serialise() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Address> parse(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (char c : raw) if (c != '\t' && c != '\n' && c != '\r') text += c;

  Address address;
  std::size_t colon = 0;
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  while (colon < text.size() && text[colon] != ':') {
    char c = text[colon];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    ++colon;
  }
  if (colon == text.size()) return std::nullopt;
  address.scheme = lowered(std::string_view(text).substr(0, colon));
  if (address.scheme == "file") return std::nullopt;
  bool special = address.special();
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // Fragment and query come off the end first; neither ends at a separator.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    address.fragment = encode(rest.substr(hash + 1), fragment_set);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    address.query = encode(rest.substr(question + 1), special ? special_query_set : query_set);
    rest = rest.substr(0, question);
  }

  bool has_authority = special || rest.starts_with("//");
  if (!has_authority) {
    address.path = encode(rest, c0_set);
    return address;
  }
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else {
    rest.remove_prefix(2);
  }
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);

  bool credentials = false;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto split = userinfo.find(':');
    address.username = encode(userinfo.substr(0, split), userinfo_set);
    if (split != std::string_view::npos) address.password = encode(userinfo.substr(split + 1), userinfo_set);
    credentials = true;
  }
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  std::size_t search_from = 0;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    search_from = close;
  }
  if (auto split = authority.find(':', search_from); split != std::string_view::npos) {
    host_text = authority.substr(0, split);
    port_text = authority.substr(split + 1);
  }
  if (host_text.empty() && (special || credentials || port_text)) return std::nullopt;
  address.host = special ? domain_host(host_text) : opaque_host(host_text);
  if (!address.host) return std::nullopt;
  if (port_text && !port_text->empty()) {
    std::uint32_t value = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
    if (default_port(address.scheme) != static_cast<int>(value)) address.port = static_cast<int>(value);
  }
  address.path = read_path(rest, special);
  return address;
}

FormPairs form_decode(std::string_view text) {
  FormPairs pairs;
  while (true) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      for (char& c : name) if (c == '+') c = ' ';
      for (char& c : value) if (c == '+') c = ' ';
      pairs.emplace_back(percent::decode(name), percent::decode(value));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string form_encode(const FormPairs& pairs) {
  auto add = [](std::string& out, std::string_view text) {
    for (char ch : text) {
      auto b = static_cast<unsigned char>(ch);
      if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') out += ch;
      else if (ch == ' ') out += '+';
      else encode_byte(out, b);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    add(out, name);
    out += '=';
    add(out, value);
  }
  return out;
}

}  // namespace ostrel::web_address
