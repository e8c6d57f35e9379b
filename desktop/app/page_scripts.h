// The inline script elements of an exported page and the policy sources that
// admit them. The build hashes every inline script body of every page (and
// every script file) so that the page's content-security policy can name
// them; the serving code needs the same element boundaries to leave script
// bodies untouched when it puts a fresh nonce into a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

// Where one inline script element's body lies in the page text.
struct ScriptBody {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The bodies of the page's script elements that carry no `src` attribute, in
// document order. Elements inside comments are not elements; an element
// whose end tag is missing runs to the end of the text.
std::vector<ScriptBody> inline_script_bodies(std::string_view html);

// The policy source of a script with these bytes: 'sha256-<base64 digest>'.
std::string script_hash_source(std::string_view script);

}  // namespace ostrel::app
