// Which OpenGL renderers put the web views on the software road: Mesa's
// software rasterisers by the names they give GL_RENDERER, and no OpenGL at
// all; a GPU driver, even one built on LLVM, keeps the acceleration.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/shell/gtk/drawing_road.h"

namespace ostrel::gtk_shell {
namespace {

struct RendererCase {
  std::string name;
  std::optional<std::string> renderer;
  DrawingRoad road;
};

const RendererCase kRenderers[] = {
    {"llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", DrawingRoad::Software},
    {"softpipe", "softpipe", DrawingRoad::Software},
    {"old swrast", "Software Rasterizer", DrawingRoad::Software},
    {"swrast by name", "Mesa swrast", DrawingRoad::Software},
    {"capitals", "LLVMPIPE (LLVM 16.0.0, 128 bits)", DrawingRoad::Software},
    {"no OpenGL", std::nullopt, DrawingRoad::Software},
    {"radeonsi on LLVM", "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
     DrawingRoad::Accelerated},
    {"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", DrawingRoad::Accelerated},
    {"NVIDIA", "NVIDIA GeForce RTX 3060/PCIe/SSE2", DrawingRoad::Accelerated},
    {"virgl", "virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", DrawingRoad::Accelerated},
};

TEST(DrawingRoad, SoftwareRasterisersAndNoOpenGLTakeTheSoftwareRoad) {
  for (const auto& c : kRenderers) {
    EXPECT_EQ(road_for(c.renderer), c.road) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::gtk_shell
