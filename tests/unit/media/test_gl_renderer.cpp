// Needs an X display with OpenGL 3.3 core (Mesa llvmpipe under Xvfb is
// enough): tests/run_with_xvfb.sh provides one. Skipped without a display.
#include "media/gl_renderer.h"

#include "log_capture.h"
#include "yuv_picture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

namespace ov {
namespace {

using test::expect_rgb;
using test::Rgb;
using test::TestPicture;
using test::Yuv;

// Keeps every library loaded so far (the GL driver among them) loaded until
// the process ends, so that LeakSanitizer can still name the driver's own
// allocations at exit (tests/lsan.supp) instead of an unloaded module.
void pin_loaded_libraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (info->dlpi_name && *info->dlpi_name)
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

class GlRendererTest : public ::testing::Test {
 protected:
  static constexpr int kW = 128;
  static constexpr int kH = 64;

  void SetUp() override {
    // SDL video stays initialised for the whole run: unloading the GL driver
    // between tests gains nothing and hides its allocations from LSan's
    // suppressions.
    static const bool video = std::getenv("DISPLAY") && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!video) GTEST_SKIP() << "no X display (run under tests/run_with_xvfb.sh)";
    window_ = SDL_CreateWindow("gl renderer test", 0, 0, kW, kH, SDL_WINDOW_OPENGL);
    if (!window_) GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    if (!renderer_.initialize(window_, kW, kH)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    pin_loaded_libraries();
  }
  void TearDown() override {
    renderer_.shutdown();
    if (window_) SDL_DestroyWindow(window_);
  }

  // Reads one pixel of the back buffer; (x, y) from the window's top left.
  Rgb pixel(int x, int y, int window_h = kH) {
    EXPECT_TRUE(renderer_.make_current());
    std::array<std::uint8_t, 4> p{};
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, window_h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return {p[0], p[1], p[2]};
  }
  std::vector<std::uint8_t> read_all(int w = kW, int h = kH) {
    EXPECT_TRUE(renderer_.make_current());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 4));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  SDL_Window* window_ = nullptr;
  GlRenderer renderer_;
};

class GlRendererColours : public GlRendererTest,
                          public ::testing::WithParamInterface<DecodedFrame::Format> {};

TEST_P(GlRendererColours, ConvertsYuvToRgbScaledToTheWindow) {
  // Picture 32x16 stretched to 128x64: a colour block in the top-left
  // quarter, black elsewhere, so scaling and orientation are checked too.
  for (const test::ColourCase& c : test::kColours) {
    TestPicture pic(32, 16, GetParam());
    pic.paint(0, 0, 32, 16, {16, 128, 128});
    pic.paint(0, 0, 16, 8, c.yuv);
    const DecodedFrame f = pic.view(c.full_range, c.bt709);
    EXPECT_GE(renderer_.render_frame(f), 0.0f);
    renderer_.bind_overlay_target();
    expect_rgb(pixel(16, 8), c.rgb, c.what);
    expect_rgb(pixel(48, 24), c.rgb, c.what);
    const Rgb black = c.full_range ? Rgb{16, 16, 16} : Rgb{0, 0, 0};
    expect_rgb(pixel(100, 16), black, c.what);  // top right
    expect_rgb(pixel(16, 56), black, c.what);   // bottom left
    renderer_.present();
  }
  EXPECT_EQ(renderer_.frames_presented(), std::size(test::kColours));
}

INSTANTIATE_TEST_SUITE_P(Formats, GlRendererColours,
                         ::testing::Values(DecodedFrame::Format::NV12, DecodedFrame::Format::YUV420P),
                         [](const auto& i) {
                           return std::string(i.param == DecodedFrame::Format::NV12 ? "NV12" : "YUV420P");
                         });

TEST_F(GlRendererTest, InitializeNamesTheContext) {
  EXPECT_STREQ(renderer_.name(), "OpenGL");
  EXPECT_NE(renderer_.device(), nullptr);
  EXPECT_TRUE(renderer_.is_initialized());
  // initialize leaves the context free for any thread.
  EXPECT_NE(SDL_GL_GetCurrentContext(), renderer_.device());
}

TEST_F(GlRendererTest, WindowWithoutOpenGlIsRefused) {
  test::LogCapture log;
  SDL_Window* plain = SDL_CreateWindow("plain", 0, 0, 32, 32, SDL_WINDOW_HIDDEN);
  ASSERT_NE(plain, nullptr);
  GlRenderer r;
  EXPECT_FALSE(r.initialize(plain, 32, 32));
  EXPECT_TRUE(log.contains("GlRenderer: window was not created with SDL_WINDOW_OPENGL"));
  EXPECT_FALSE(r.initialize(nullptr, 32, 32));
  SDL_DestroyWindow(plain);
}

TEST_F(GlRendererTest, NothingToDrawReturnsZeroAndDrawsNothing) {
  renderer_.clear();
  DecodedFrame none;
  EXPECT_EQ(renderer_.render_frame(none), 0.0f);
  TestPicture pic(32, 16, DecodedFrame::Format::YUV420P);
  DecodedFrame short_rows = pic.view();
  short_rows.strides[0] = 8;  // shorter than the picture: refused
  EXPECT_EQ(renderer_.render_frame(short_rows), 0.0f);
  renderer_.bind_overlay_target();
  expect_rgb(pixel(10, 10), {0, 0, 0}, "still cleared");
  EXPECT_FALSE(renderer_.redraw_last_frame());
}

TEST_F(GlRendererTest, RedrawRepeatsTheLastFrameExactly) {
  TestPicture pic(32, 16, DecodedFrame::Format::NV12);
  pic.paint(0, 0, 32, 16, {81, 90, 240});
  pic.paint(8, 4, 24, 12, {145, 54, 34});
  renderer_.render_frame(pic.view());
  renderer_.bind_overlay_target();
  const auto first = read_all();
  renderer_.present();
  renderer_.clear();
  renderer_.bind_overlay_target();
  expect_rgb(pixel(64, 32), {0, 0, 0}, "cleared");
  renderer_.present();
  ASSERT_TRUE(renderer_.redraw_last_frame());
  renderer_.bind_overlay_target();
  EXPECT_EQ(read_all(), first);
  renderer_.present();
}

TEST_F(GlRendererTest, ResizeSetsTheDrawingAreaAndForgetsTheLastFrame) {
  TestPicture pic(32, 16, DecodedFrame::Format::YUV420P);
  pic.paint(0, 0, 32, 16, {235, 128, 128});
  renderer_.render_frame(pic.view());
  renderer_.present();

  test::LogCapture log;
  renderer_.resize(kW, kH);
  EXPECT_EQ(log.count("GlRenderer: resizing"), 0);

  // A smaller size than the window (the X server's own resize of the
  // window is not needed to see where the renderer draws).
  renderer_.resize(64, 32);
  EXPECT_EQ(log.count("GlRenderer: resizing 128x64 → 64x32"), 1);
  EXPECT_EQ(renderer_.width(), 64u);
  EXPECT_EQ(renderer_.height(), 32u);

  // Idle redraw right after the resize: nothing kept, so it clears to black.
  EXPECT_FALSE(renderer_.redraw_last_frame());
  renderer_.clear();
  renderer_.bind_overlay_target();
  expect_rgb(pixel(10, kH - 10), {0, 0, 0}, "black after resize");
  renderer_.present();

  // The next frame fills exactly the new size (bottom-left 64x32 of the
  // window in GL's coordinates), nothing beyond it.
  renderer_.clear();
  renderer_.render_frame(pic.view());
  renderer_.bind_overlay_target();
  expect_rgb(pixel(1, kH - 1), {255, 255, 255}, "inside, bottom left");
  expect_rgb(pixel(62, kH - 31), {255, 255, 255}, "inside, top right");
  expect_rgb(pixel(66, kH - 10), {0, 0, 0}, "right of the new size");
  expect_rgb(pixel(10, kH - 34), {0, 0, 0}, "above the new size");
  renderer_.present();
  EXPECT_TRUE(renderer_.redraw_last_frame());
  renderer_.present();
}

TEST_F(GlRendererTest, PictureAtWindowSizeMapsPixelForPixel) {
  TestPicture pic(kW, kH, DecodedFrame::Format::NV12);
  pic.paint(0, 0, kW, kH, {16, 128, 128});
  pic.paint(10, 20, 12, 22, {235, 128, 128});  // a 2x2 white dot
  renderer_.render_frame(pic.view());
  renderer_.bind_overlay_target();
  for (int y = 18; y < 24; ++y)
    for (int x = 8; x < 14; ++x) {
      const bool dot = x >= 10 && x < 12 && y >= 20 && y < 22;
      expect_rgb(pixel(x, y), dot ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, dot ? "dot" : "around the dot", 2);
    }
  renderer_.present();
}

TEST_F(GlRendererTest, PictureSizeChangeRecreatesTheTextures) {
  test::LogCapture log;
  TestPicture small(32, 16, DecodedFrame::Format::NV12);
  small.paint(0, 0, 32, 16, {81, 90, 240});
  TestPicture large(64, 34, DecodedFrame::Format::NV12);  // 1080 → 1088 style growth
  large.paint(0, 0, 64, 34, {41, 240, 110});
  renderer_.render_frame(small.view());
  renderer_.render_frame(small.view());
  EXPECT_EQ(log.count("recreating"), 0);
  renderer_.render_frame(large.view());
  EXPECT_EQ(log.count("GlRenderer: input picture 64x34 != textures 32x16, recreating"), 1);
  renderer_.bind_overlay_target();
  expect_rgb(pixel(64, 32), {0, 0, 255}, "new picture");
  renderer_.present();
}

TEST_F(GlRendererTest, SequencesFromAlternatingThreads) {
  TestPicture red(32, 16, DecodedFrame::Format::YUV420P);
  red.paint(0, 0, 32, 16, {81, 90, 240});
  TestPicture blue(32, 16, DecodedFrame::Format::NV12);
  blue.paint(0, 0, 32, 16, {41, 240, 110});
  Rgb seen_in_thread{};

  // Frame callback on an I/O thread.
  std::thread io1([&] {
    renderer_.render_frame(red.view());
    renderer_.bind_overlay_target();
    seen_in_thread = pixel(64, 32);
    renderer_.present();
  });
  io1.join();
  expect_rgb(seen_in_thread, {255, 0, 0}, "frame drawn on an I/O thread");

  // Idle redraw on the main thread.
  ASSERT_TRUE(renderer_.redraw_last_frame());
  renderer_.bind_overlay_target();
  expect_rgb(pixel(64, 32), {255, 0, 0}, "redraw on the main thread");
  renderer_.present();

  // Another I/O thread, then a resize and an idle clear on the main thread.
  std::thread io2([&] {
    renderer_.render_frame(blue.view());
    renderer_.bind_overlay_target();
    seen_in_thread = pixel(64, 32);
    renderer_.present();
  });
  io2.join();
  expect_rgb(seen_in_thread, {0, 0, 255}, "second I/O thread");
  renderer_.resize(kW - 2, kH - 2);
  std::thread io3([&] {
    EXPECT_FALSE(renderer_.redraw_last_frame());
    renderer_.clear();
    renderer_.bind_overlay_target();
    seen_in_thread = pixel(10, 10, kH - 2);
    renderer_.present();
  });
  io3.join();
  expect_rgb(seen_in_thread, {0, 0, 0}, "clear after resize on a third thread");
  EXPECT_EQ(renderer_.frames_presented(), 4u);
}

TEST_F(GlRendererTest, ShutdownLogsPresentedFramesAndStopsEverything) {
  TestPicture pic(32, 16, DecodedFrame::Format::YUV420P);
  pic.paint(0, 0, 32, 16, {235, 128, 128});
  renderer_.render_frame(pic.view());
  renderer_.present();
  test::LogCapture log;
  renderer_.shutdown();
  EXPECT_TRUE(log.contains("GlRenderer: shutdown (1 frames presented)"));
  EXPECT_FALSE(renderer_.is_initialized());
  EXPECT_EQ(renderer_.render_frame(pic.view()), 0.0f);
  EXPECT_FALSE(renderer_.redraw_last_frame());
  renderer_.present();
  renderer_.resize(10, 10);
  EXPECT_EQ(renderer_.frames_presented(), 1u);
  EXPECT_EQ(log.count("GlRenderer: shutdown"), 1);
  EXPECT_EQ(log.count("resizing"), 0);
}

}  // namespace
}  // namespace ov

