// The deep-link reader: an accepted link becomes a page and a path on the
// account web app whose path part (before any query or fragment) holds no
// encoded separator, backslash or dot segment and cannot name another host;
// the path, opened as a link again, leads to the same destination when it
// is accepted. (It may be refused: a "/" in the query comes back as "%2F",
// which the reader refuses in links it is given.) A workspace link, read
// from the same text, names one of the workspace pages exactly or nothing.
#include <algorithm>
#include <string>

#include "desktop/shell/deep_links.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

constexpr std::string_view kWebHost = "ostrel.app";

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto page = deep_links::workspace_destination(fuzz::text_of(data, size))) {
    promise(page->page == deep_links::kWorkspacePage, "a workspace link names another kind of page");
    promise(std::find(std::begin(deep_links::kWorkspacePaths), std::end(deep_links::kWorkspacePaths), page->path) !=
                std::end(deep_links::kWorkspacePaths),
            "a workspace link names a path that is no workspace page");
  }
  auto destination = deep_links::destination(fuzz::text_of(data, size), kWebHost);
  if (!destination) return 0;
  std::string_view path = destination->path;
  promise(path.starts_with('/') && !path.starts_with("//"), "the path does not stay on the web app");
  std::string segments = ascii_lowered(path.substr(0, path.find_first_of("?#"))) + "/";
  for (std::string_view refused : {"%2f", "%5c", "%2e", "\\", "/../", "/./"}) {
    promise(segments.find(refused) == std::string::npos, "the path holds a separator or dot segment in disguise");
  }
  auto again = deep_links::destination("https://" + std::string(kWebHost) + destination->path, kWebHost);
  promise(!again || *again == *destination, "the destination's own link leads elsewhere");
  return 0;
}
