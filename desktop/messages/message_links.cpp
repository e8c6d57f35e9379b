#include "desktop/messages/message_links.h"

#include <algorithm>
#include <set>

#include "desktop/messages/unicode_text.h"

namespace ostrel::reply_drafts {

namespace {

using namespace local_messages;

constexpr std::string_view kMarkers[] = {"http://", "https://", "ftp://", "mailto:", "tel:", "sms:", "www."};
constexpr std::u32string_view kEdges = U"<>\"'()[]{}";

// Generic top-level domains in common use, and every country code.
const std::set<std::string, std::less<>>& known_tlds() {
  static const std::set<std::string, std::less<>> tlds = [] {
    std::set<std::string, std::less<>> out{
        "com",  "org",  "net",    "edu",  "gov",    "mil",    "int",  "info", "biz",    "name",  "pro",  "aero",
        "coop", "museum", "mobi", "asia", "tel",    "travel", "jobs", "cat",  "xxx",    "post",  "app",  "dev",
        "page", "blog", "shop",   "store", "online", "site",  "tech", "xyz",  "club",   "live",  "news", "media",
        "cloud", "email", "link", "art",  "design", "studio", "world", "today", "life", "space", "website",
        "social", "digital", "agency", "company", "global", "guru", "zone", "wiki", "video", "music", "photo",
        "photos", "news", "io",  "ai",   "co",     "me",     "tv",   "ly",   "gg",     "sh",    "fm",   "am"};
    // ISO 3166 country codes used as top-level domains.
    constexpr std::string_view kCountries =
        "ac ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bm bn bo br bs bt bw by bz ca "
        "cc cd cf cg ch ci ck cl cm cn co cr cu cv cw cx cy cz de dj dk dm do dz ec ee eg er es et eu fi fj fk fm fo "
        "fr ga gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu id ie il im in io iq ir is it je "
        "jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mg mh mk ml mm mn mo "
        "mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl pm pn pr ps pt "
        "pw py qa re ro rs ru rw sa sb sc sd se sg sh si sk sl sm sn so sr ss st su sv sx sy sz tc td tf tg th tj tk "
        "tl tm tn to tr tt tv tw tz ua ug uk us uy uz va vc ve vg vi vn vu wf ws ye yt za zm zw";
    for (std::size_t i = 0; i + 2 <= kCountries.size(); i += 3) out.emplace(kCountries.substr(i, 2));
    return out;
  }();
  return tlds;
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool domain_like(std::string_view word) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (;;) {
    auto dot = word.find('.', start);
    labels.push_back(word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return false;
  for (auto label : labels) {
    if (label.empty() || !std::all_of(label.begin(), label.end(), label_char)) return false;
  }
  return known_tlds().contains(ascii_lower(labels.back()));
}

}  // namespace

std::vector<std::string> links(std::string_view text) {
  std::vector<std::string> out;
  auto decoded = decode_utf8(text);
  if (!decoded) return out;
  for (const auto& raw : words(*decoded)) {
    std::u32string_view w(raw);
    while (!w.empty() && kEdges.find(w.front()) != std::u32string_view::npos) w.remove_prefix(1);
    while (!w.empty() && kEdges.find(w.back()) != std::u32string_view::npos) w.remove_suffix(1);
    if (w.empty()) continue;
    std::string word = encode_utf8(w);
    std::string lowered = ascii_lower(word);
    bool marked = std::any_of(std::begin(kMarkers), std::end(kMarkers),
                              [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
    if (marked || domain_like(word)) out.push_back(std::move(word));
  }
  return out;
}

}  // namespace ostrel::reply_drafts
