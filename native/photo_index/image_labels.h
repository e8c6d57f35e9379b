// Labels and recognised text of an analysed picture.
//
// Labels are chosen zero-shot with the loaded model itself: every label word
// is embedded once per load, and a picture's labels are the softmax of 100
// times its cosine to each, kept from 0.3 up, the 8 most likely first. Text
// is read (Tesseract, English) only from screenshots and pictures with a
// label that suggests written matter.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "native/photo_index/photo_image.h"

namespace ostrel::photo_index {

struct PhotoLabel {
  std::string label;
  float confidence = 0;
};

// The label words: the 13 that call for text recognition, then scenes and
// colours.
const std::vector<std::string>& label_words();
bool calls_for_text(const std::string& label);

// Keeps labels of at least 0.3, most confident first (equal ones in their
// given order), at most 8.
std::vector<PhotoLabel> top_labels(std::vector<PhotoLabel> observations);

// The labels of an image embedding against the label embeddings (both unit
// length, one per word of `words`).
std::vector<PhotoLabel> zero_shot_labels(std::span<const float> image, const std::vector<std::string>& words,
                                         const std::vector<std::vector<float>>& word_vectors);

// The confidence as it is reported: rounded to three places in single
// precision.
float reported_confidence(float confidence);

// The lines Tesseract reads, joined by one space; empty when it reads none.
std::string recognise_text(const ostrel_photo_image& image);

// At most 256 user-perceived characters and 512 scalars, cut between
// characters, without NUL characters: the longest text the store accepts.
std::string bounded_text(std::string_view text);

}  // namespace ostrel::photo_index
