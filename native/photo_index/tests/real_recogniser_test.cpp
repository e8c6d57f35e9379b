// ONNX Runtime 1.30, through the headers this engine is built with, runs a
// real network: PP-OCRv4's text recogniser reads a rendered receipt line.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <vips/vips.h>

#include "native/photo_index/onnx_environment.h"

namespace {

constexpr int kHeight = 48;

// The line as PP-OCR takes it: dark text on white, 48 pixels high, three
// channels scaled to -1..1.
std::vector<float> rendered_line(const char* text, int& width) {
  VipsImage* ink = nullptr;
  VipsImage* paper = nullptr;
  VipsImage* framed = nullptr;
  VipsImage* scaled = nullptr;
  EXPECT_EQ(vips_text(&ink, text, "dpi", 150, "font", "sans 20", nullptr), 0) << vips_error_buffer();
  EXPECT_EQ(vips_invert(ink, &paper, nullptr), 0);
  int w = vips_image_get_width(paper), h = vips_image_get_height(paper);
  EXPECT_EQ(vips_embed(paper, &framed, 8, 6, w + 16, h + 12, "extend", VIPS_EXTEND_WHITE, nullptr), 0);
  double scale = static_cast<double>(kHeight) / vips_image_get_height(framed);
  EXPECT_EQ(vips_resize(framed, &scaled, scale, nullptr), 0);
  width = vips_image_get_width(scaled);
  int height = vips_image_get_height(scaled);
  std::size_t size = 0;
  auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(scaled, &size));
  std::vector<float> input(3 * kHeight * static_cast<std::size_t>(width), 1.0f);
  for (int y = 0; y < std::min(height, kHeight); ++y) {
    for (int x = 0; x < width; ++x) {
      float v = (pixels[y * width + x] / 255.0f - 0.5f) / 0.5f;
      for (int c = 0; c < 3; ++c) input[(c * kHeight + y) * width + x] = v;
    }
  }
  g_free(pixels);
  for (VipsImage* i : {ink, paper, framed, scaled}) g_object_unref(i);
  return input;
}

TEST(RealRecogniser, ReadsAReceiptLine) {
  ASSERT_EQ(VIPS_INIT("real-recogniser-tests"), 0);
  const std::string folder = OSTREL_OCR_MODELS;
  std::ifstream keys_file(folder + "/ppocr_keys_v1.txt");
  ASSERT_TRUE(keys_file) << "scripts/setup puts the recogniser in " << folder;
  std::vector<std::string> classes = {""};  // CTC's blank
  for (std::string line; std::getline(keys_file, line);) classes.push_back(line);
  classes.push_back(" ");

  // As our models make it: kept for the process.
  Ort::Env& env = *ostrel::photo_index::make_kept_environment("real-recogniser");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, (folder + "/ch_PP-OCRv4_rec_infer.onnx").c_str(), options);
  Ort::AllocatorWithDefaultOptions allocator;
  auto input_name = session.GetInputNameAllocated(0, allocator);
  auto output_name = session.GetOutputNameAllocated(0, allocator);

  int width = 0;
  auto input = rendered_line("RECEIPT   42.50", width);
  std::int64_t shape[] = {1, 3, kHeight, width};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape, 4);
  const char* inputs[] = {input_name.get()};
  const char* outputs[] = {output_name.get()};
  auto results = session.Run(Ort::RunOptions{nullptr}, inputs, &tensor, 1, outputs, 1);
  auto dims = results[0].GetTensorTypeAndShapeInfo().GetShape();
  ASSERT_EQ(dims.size(), 3u);
  ASSERT_EQ(static_cast<std::size_t>(dims[2]), classes.size());
  const float* scores = results[0].GetTensorData<float>();

  std::string read;
  std::size_t previous = 0;
  for (std::int64_t t = 0; t < dims[1]; ++t) {
    const float* step = scores + t * dims[2];
    auto best = static_cast<std::size_t>(std::max_element(step, step + dims[2]) - step);
    if (best != 0 && best != previous) read += classes[best];
    previous = best;
  }
  EXPECT_NE(read.find("RECEIPT"), std::string::npos) << read;
  EXPECT_NE(read.find("42.50"), std::string::npos) << read;
}

}  // namespace
