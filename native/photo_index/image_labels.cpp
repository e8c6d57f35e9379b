#include "native/photo_index/image_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <tesseract/baseapi.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace ostrel::photo_index {
namespace {

constexpr float kLeastConfidence = 0.3f;
constexpr std::size_t kMostLabels = 8;
constexpr float kLogitScale = 100.0f;
constexpr std::size_t kTextCharacters = 256;
constexpr std::size_t kTextScalars = 512;

const std::vector<std::string> kTextHints = {"document", "text",        "paper",      "receipt",    "sign",
                                             "screenshot", "menu",      "poster",     "book",       "handwriting",
                                             "whiteboard", "blackboard", "printed_page"};
const std::vector<std::string> kSceneWords = {"outdoor", "indoor", "people", "animal",   "food",  "plant",
                                              "sky",     "water",  "beach",  "mountain", "city",  "building",
                                              "vehicle", "night",  "snow",   "sunset",   "flower", "portrait"};
const std::vector<std::string> kColourWords = {"red",  "orange", "yellow", "green", "blue",
                                               "purple", "pink", "brown",  "black", "white", "gray"};

// One Tesseract for the process: loading its language data takes longer
// than reading a picture, so readers take turns on it.
struct Reader {
  std::mutex lock;
  std::unique_ptr<tesseract::TessBaseAPI> api;
  bool ready = false;
};

Reader& reader() {
  static Reader* r = [] {
    auto* made = new Reader();
    made->api = std::make_unique<tesseract::TessBaseAPI>();
    made->ready = made->api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    if (made->ready) {
      made->api->SetVariable("debug_file", "/dev/null");
      made->api->SetVariable("user_defined_dpi", "300");
    }
    // Tesseract's own caches complain at exit unless it was ended first.
    std::atexit([] { reader().api->End(); });
    return made;
  }();
  return *r;
}

}  // namespace

const std::vector<std::string>& label_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> all = kTextHints;
    all.insert(all.end(), kSceneWords.begin(), kSceneWords.end());
    all.insert(all.end(), kColourWords.begin(), kColourWords.end());
    return all;
  }();
  return words;
}

bool calls_for_text(const std::string& label) {
  return std::find(kTextHints.begin(), kTextHints.end(), label) != kTextHints.end();
}

std::vector<PhotoLabel> top_labels(std::vector<PhotoLabel> observations) {
  std::erase_if(observations, [](const PhotoLabel& l) { return !(l.confidence >= kLeastConfidence); });
  std::stable_sort(observations.begin(), observations.end(),
                   [](const PhotoLabel& a, const PhotoLabel& b) { return a.confidence > b.confidence; });
  if (observations.size() > kMostLabels) observations.resize(kMostLabels);
  return observations;
}

std::vector<PhotoLabel> zero_shot_labels(std::span<const float> image, const std::vector<std::string>& words,
                                         const std::vector<std::vector<float>>& word_vectors) {
  std::vector<float> logits;
  for (const auto& v : word_vectors) {
    float dot = 0;
    for (std::size_t i = 0; i < std::min(v.size(), image.size()); ++i) dot += v[i] * image[i];
    logits.push_back(kLogitScale * dot);
  }
  if (logits.empty()) return {};
  float top = *std::max_element(logits.begin(), logits.end());
  float sum = 0;
  for (float& l : logits) sum += (l = std::exp(l - top));
  std::vector<PhotoLabel> labels;
  for (std::size_t i = 0; i < logits.size() && i < words.size(); ++i) labels.push_back({words[i], logits[i] / sum});
  return top_labels(std::move(labels));
}

float reported_confidence(float confidence) { return std::round(confidence * 1000.0f) / 1000.0f; }

std::string recognise_text(const ostrel_photo_image& image) {
  if (image.rgb == nullptr || image.width < 1 || image.height < 1) return {};
  Reader& r = reader();
  std::lock_guard guard(r.lock);
  if (!r.ready) return {};
  r.api->SetPageSegMode(tesseract::PSM_AUTO);
  r.api->SetImage(image.rgb, image.width, image.height, 3, image.width * 3);
  std::unique_ptr<char[]> text(r.api->GetUTF8Text());
  r.api->Clear();
  if (!text) return {};
  std::string joined;
  std::string_view all(text.get());
  while (!all.empty()) {
    auto end = all.find('\n');
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    auto first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r\f\v") - first + 1);
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return bounded_text(joined);
}

std::string bounded_text(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\0') clean += c;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(clean);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {};
  characters->setText(unicode);
  int32_t end = 0;
  std::size_t count = 0;
  for (int32_t next = characters->next(); next != icu::BreakIterator::DONE && count < kTextCharacters;
       next = characters->next(), ++count) {
    if (static_cast<std::size_t>(unicode.countChar32(0, next)) > kTextScalars) break;
    end = next;
  }
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

}  // namespace ostrel::photo_index
