// Needs a display: real SDL windows with a D3D11 device and swap chain (under
// Wine, an X display: tests/run_with_xvfb.sh provides one). What was drawn
// is read from the back buffer (a staging copy, before present).
#include "media/d3d11_renderer.h"

#include "log_capture.h"
#include "yuv_picture.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace ov {
namespace {

using test::expect_rgb;
using test::Rgb;
using test::TestPicture;
using test::Yuv;

// A staging copy of the renderer's back buffer (BGRA rows).
struct BackBuffer {
  // Size in pixels, and tightly packed BGRA rows of width*4 bytes each.
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
  // The pixel starts at byte (y*width+x)*4. The bytes are stored B, G, R, A, so red is read at +2
  // and blue at +0.
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    return {bgra[i + 2], bgra[i + 1], bgra[i]};
  }
};

// Copies the render target bound by bind_overlay_target (the back buffer).
BackBuffer read_back(D3d11Renderer& r) {
  // Any failure adds a test failure and returns an empty buffer of width 0, so callers see a size
  // mismatch instead of reading stale data.
  BackBuffer out;
  auto* dev = static_cast<ID3D11Device*>(r.device());
  auto* ctx = static_cast<ID3D11DeviceContext*>(r.context());
  if (!dev || !ctx) {
    ADD_FAILURE() << "renderer has no device";
    return out;
  }
  // Binding the overlay target puts the back buffer in the output-merger slot that
  // OMGetRenderTargets reads.
  r.bind_overlay_target();
  ComPtr<ID3D11RenderTargetView> rtv;
  ctx->OMGetRenderTargets(1, &rtv, nullptr);
  if (!rtv) {
    ADD_FAILURE() << "no render target bound";
    return out;
  }
  ComPtr<ID3D11Resource> res;
  rtv->GetResource(&res);
  ComPtr<ID3D11Texture2D> tex;
  EXPECT_TRUE(SUCCEEDED(res.As(&tex)));
  D3D11_TEXTURE2D_DESC desc{};
  tex->GetDesc(&desc);
  // at() relies on this B8G8R8A8 byte order.
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  // The same size and format, but in staging memory with CPU read access and no bind flags, which
  // a texture needs before it can be mapped for reading.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  if (FAILED(dev->CreateTexture2D(&desc, nullptr, &staging))) {
    ADD_FAILURE() << "staging texture";
    return out;
  }
  // CopyResource needs the same size and format, which the copied description gives.
  ctx->CopyResource(staging.Get(), tex.Get());
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(ctx->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) {
    ADD_FAILURE() << "map";
    return out;
  }
  out.width = desc.Width;
  out.height = desc.Height;
  out.bgra.resize(static_cast<std::size_t>(desc.Width) * desc.Height * 4);
  // Rows are copied one at a time because the mapped RowPitch can be larger than Width*4. A
  // 128-pixel row is 512 bytes, but its pitch may be padded.
  for (std::uint32_t y = 0; y < desc.Height; ++y)
    std::memcpy(out.bgra.data() + static_cast<std::size_t>(y) * desc.Width * 4,
                static_cast<const std::uint8_t*>(m.pData) + static_cast<std::size_t>(y) * m.RowPitch,
                static_cast<std::size_t>(desc.Width) * 4);
  ctx->Unmap(staging.Get(), 0);
  return out;
}

bool video_ready() {
  // The static local means SDL video is started once per process, and later calls return the
  // stored result.
  static const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  return video;
}

class D3d11RendererTest : public ::testing::Test {
 protected:
  static constexpr int kW = 128;
  static constexpr int kH = 64;

  // Each test gets a new 128x64 window and an initialized renderer. A missing display stops the
  // test at the first assertion.
  void SetUp() override {
    ASSERT_TRUE(video_ready()) << "SDL video: " << SDL_GetError() << " (run under tests/run_with_xvfb.sh)";
    window_ = SDL_CreateWindow("d3d11 renderer test", 0, 0, kW, kH, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(renderer_.initialize(window_, kW, kH));
  }
  // The renderer is shut down before its window is destroyed.
  void TearDown() override {
    renderer_.shutdown();
    if (window_) SDL_DestroyWindow(window_);
  }
  BackBuffer back() { return read_back(renderer_); }

  SDL_Window* window_ = nullptr;
  D3d11Renderer renderer_;
};

class D3d11RendererColours : public D3d11RendererTest,
                             public ::testing::WithParamInterface<DecodedFrame::Format> {};

// The 16x8 block in the 32x16 picture covers the top-left 64x32 of the 128x64 window after the 4x
// stretch. (16,8) and (48,24) are inside it; (100,16) and (16,56) are outside. The background is Y
// 16 with neutral chroma, which decodes to 16,16,16 in full range.
TEST_P(D3d11RendererColours, ConvertsYuvToRgbScaledToTheWindow) {
  // Picture 32x16 stretched to 128x64: a colour block in the top-left
  // quarter, black elsewhere, so scaling and orientation are checked too.
  for (const test::ColourCase& c : test::kColours) {
    TestPicture pic(32, 16, GetParam());
    pic.paint(0, 0, 32, 16, {16, 128, 128});
    pic.paint(0, 0, 16, 8, c.yuv);
    EXPECT_GT(renderer_.render_frame(pic.view(c.full_range, c.bt709)), 0.0f) << c.what;
    const BackBuffer bb = back();
    ASSERT_EQ(bb.width, static_cast<std::uint32_t>(kW));
    expect_rgb(bb.at(16, 8), c.rgb, c.what);
    expect_rgb(bb.at(48, 24), c.rgb, c.what);
    const Rgb black = c.full_range ? Rgb{16, 16, 16} : Rgb{0, 0, 0};
    expect_rgb(bb.at(100, 16), black, c.what);  // top right
    expect_rgb(bb.at(16, 56), black, c.what);   // bottom left
    renderer_.present();
  }
  // Each colour case presents once.
  EXPECT_EQ(renderer_.frames_presented(), std::size(test::kColours));
}

// Each quadrant is 16x8 in the picture and 64x32 in the window, and it is sampled at its centre.
// The colours are converted with the same range and matrix flags that view() passes to the
// renderer.
TEST_P(D3d11RendererColours, FourQuadrantsInEveryRangeAndMatrix) {
  const Rgb quadrants[4] = {{200, 30, 40}, {20, 180, 60}, {40, 50, 210}, {230, 220, 90}};
  for (const bool full_range : {false, true})
    for (const bool bt709 : {false, true}) {
      const std::string what =
          std::string(full_range ? "full" : "limited") + " range, " + (bt709 ? "BT.709" : "BT.601");
      TestPicture pic(32, 16, GetParam());
      pic.paint(0, 0, 16, 8, test::to_yuv(quadrants[0], full_range, bt709));
      pic.paint(16, 0, 32, 8, test::to_yuv(quadrants[1], full_range, bt709));
      pic.paint(0, 8, 16, 16, test::to_yuv(quadrants[2], full_range, bt709));
      pic.paint(16, 8, 32, 16, test::to_yuv(quadrants[3], full_range, bt709));
      renderer_.render_frame(pic.view(full_range, bt709));
      const BackBuffer bb = back();
      expect_rgb(bb.at(32, 16), quadrants[0], what + ", top left");
      expect_rgb(bb.at(96, 16), quadrants[1], what + ", top right");
      expect_rgb(bb.at(32, 48), quadrants[2], what + ", bottom left");
      expect_rgb(bb.at(96, 48), quadrants[3], what + ", bottom right");
      renderer_.present();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, D3d11RendererColours,
                         ::testing::Values(DecodedFrame::Format::NV12, DecodedFrame::Format::YUV420P),
                         [](const auto& i) {
                           return std::string(i.param == DecodedFrame::Format::NV12 ? "NV12" : "YUV420P");
                         });

// The second renderer's log lines show how it started. Which conversion line appears depends on
// uses_video_processor.
TEST_F(D3d11RendererTest, InitializeGivesTheDeviceAndContextAndNamesThePath) {
  EXPECT_STREQ(renderer_.name(), "D3D11");
  EXPECT_NE(renderer_.device(), nullptr);
  EXPECT_NE(renderer_.context(), nullptr);
  EXPECT_TRUE(renderer_.usable());
  EXPECT_EQ(renderer_.width(), static_cast<std::uint32_t>(kW));

  // A second renderer on a second window logs how it converts pictures.
  test::LogCapture log;
  SDL_Window* other = SDL_CreateWindow("second", 0, 0, 64, 32, 0);
  ASSERT_NE(other, nullptr);
  {
    D3d11Renderer r;
    ASSERT_TRUE(r.initialize(other, 64, 32));
    EXPECT_TRUE(log.contains("D3d11Renderer: D3D11 device created (level 0x"));
    EXPECT_TRUE(log.contains("D3d11Renderer: initialized 64x32 (tearing="));
    if (r.uses_video_processor())
      EXPECT_TRUE(log.contains("D3d11Renderer: converting pictures with the video processor"));
    else
      EXPECT_TRUE(log.contains("D3d11Renderer: video processor unavailable, will use shaders"));
  }
  // Leaving the scope destroys r, and that logs the shutdown line with 0 frames.
  EXPECT_TRUE(log.contains("D3d11Renderer: shutdown (0 frames presented)"));
  SDL_DestroyWindow(other);
}

// The square picture fills the whole 2:1 window with no bars. Points 8 pixels from the middle seam
// avoid the pixels where filtering blends the two halves.
TEST_F(D3d11RendererTest, PictureOfAnotherAspectIsStretchedOverTheWholeWindow) {
  // A square picture in a 2:1 window: no bars, the picture's left and right
  // columns reach the window's edges.
  TestPicture pic(32, 32, DecodedFrame::Format::NV12);
  pic.paint(0, 0, 16, 32, {81, 90, 240});    // red left half
  pic.paint(16, 0, 32, 32, {41, 240, 110});  // blue right half
  renderer_.clear();
  renderer_.render_frame(pic.view());
  const BackBuffer bb = back();
  for (int y : {1, kH / 2, kH - 2}) {
    expect_rgb(bb.at(1, y), {255, 0, 0}, "left edge");
    // Away from the seam, where filtering blends the two halves.
    expect_rgb(bb.at(kW / 2 - 8, y), {255, 0, 0}, "left of the middle");
    expect_rgb(bb.at(kW / 2 + 8, y), {0, 0, 255}, "right of the middle");
    expect_rgb(bb.at(kW - 2, y), {0, 0, 255}, "right edge");
  }
  renderer_.present();
}

// At 1:1 the 2x2 dot must land on exactly pixels (10..11, 20..21) with black around it, within a
// tolerance of 2.
TEST_F(D3d11RendererTest, PictureAtWindowSizeMapsPixelForPixel) {
  TestPicture pic(kW, kH, DecodedFrame::Format::NV12);
  pic.paint(0, 0, kW, kH, {16, 128, 128});
  pic.paint(10, 20, 12, 22, {235, 128, 128});  // a 2x2 white dot
  renderer_.render_frame(pic.view());
  const BackBuffer bb = back();
  for (int y = 18; y < 24; ++y)
    for (int x = 8; x < 14; ++x) {
      const bool dot = x >= 10 && x < 12 && y >= 20 && y < 22;
      expect_rgb(bb.at(x, y), dot ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, dot ? "dot" : "around the dot", 2);
    }
  renderer_.present();
}

// Odd widths and heights must still be drawn to the window's edges, which is checked in the middle
// and one pixel inside the bottom-right corner.
TEST_F(D3d11RendererTest, OddPictureSizesAreDrawn) {
  for (const auto format : {DecodedFrame::Format::NV12, DecodedFrame::Format::YUV420P}) {
    TestPicture pic(31, 17, format);
    pic.paint(0, 0, 31, 17, {145, 54, 34});
    EXPECT_GT(renderer_.render_frame(pic.view()), 0.0f);
    const BackBuffer bb = back();
    expect_rgb(bb.at(kW / 2, kH / 2), {0, 255, 0}, "middle");
    expect_rgb(bb.at(kW - 2, kH - 2), {0, 255, 0}, "bottom right corner");
    renderer_.present();
  }
}

// Each invalid input returns 0 and draws nothing: no picture, a Y stride of 8 below the width of
// 32, a missing V plane, and a width of 40000. The buffer stays cleared and no frame is kept for a
// redraw.
TEST_F(D3d11RendererTest, NothingToDrawReturnsZeroAndDrawsNothing) {
  renderer_.clear();
  DecodedFrame none;
  EXPECT_EQ(renderer_.render_frame(none), 0.0f);
  TestPicture pic(32, 16, DecodedFrame::Format::YUV420P);
  pic.paint(0, 0, 32, 16, {235, 128, 128});
  DecodedFrame short_rows = pic.view();
  short_rows.strides[0] = 8;  // shorter than the picture: refused
  EXPECT_EQ(renderer_.render_frame(short_rows), 0.0f);
  DecodedFrame no_v = pic.view();
  no_v.planes[2] = nullptr;
  EXPECT_EQ(renderer_.render_frame(no_v), 0.0f);
  DecodedFrame huge = pic.view();
  huge.width = 40000;  // beyond any texture
  huge.strides[0] = 40000;
  EXPECT_EQ(renderer_.render_frame(huge), 0.0f);
  const BackBuffer bb = back();
  expect_rgb(bb.at(10, 10), {0, 0, 0}, "still cleared");
  expect_rgb(bb.at(100, 50), {0, 0, 0}, "still cleared");
  EXPECT_FALSE(renderer_.redraw_last_frame());
}

// clear must write 0,0,0 with alpha 255 into every pixel, and every pixel of the buffer is
// checked.
TEST_F(D3d11RendererTest, ClearFillsTheBackBufferWithOpaqueBlack) {
  TestPicture pic(32, 16, DecodedFrame::Format::YUV420P);
  pic.paint(0, 0, 32, 16, {235, 128, 128});
  renderer_.render_frame(pic.view());
  expect_rgb(back().at(64, 32), {255, 255, 255}, "drawn");
  renderer_.clear();
  const BackBuffer bb = back();
  for (std::size_t i = 0; i < bb.bgra.size(); i += 4) {
    ASSERT_EQ(bb.bgra[i] | bb.bgra[i + 1] | bb.bgra[i + 2], 0) << "pixel " << i / 4;
    ASSERT_EQ(bb.bgra[i + 3], 255) << "alpha of pixel " << i / 4;
  }
  renderer_.present();
}

// After drawing, the caller's Y plane is zeroed. The byte-identical redraw therefore comes from
// the renderer's own copy of the frame, not from the caller's memory.
TEST_F(D3d11RendererTest, RedrawRepeatsTheLastFrameExactly) {
  for (const auto format : {DecodedFrame::Format::NV12, DecodedFrame::Format::YUV420P}) {
    TestPicture pic(32, 16, format);
    pic.paint(0, 0, 32, 16, {81, 90, 240});
    pic.paint(8, 4, 24, 12, {145, 54, 34});
    renderer_.render_frame(pic.view(true, true));
    const BackBuffer first = back();
    renderer_.present();
    renderer_.clear();
    expect_rgb(back().at(64, 32), {0, 0, 0}, "cleared");
    renderer_.present();
    // The picture's memory is gone by the time of an idle redraw.
    std::fill(pic.planes[0].begin(), pic.planes[0].end(), 0);
    ASSERT_TRUE(renderer_.redraw_last_frame());
    EXPECT_EQ(back().bgra, first.bgra);
    renderer_.present();
  }
}

// Resizing to the current size logs nothing. A new size logs once, updates width and height, and
// drops the kept frame, so the next redraw returns false. The frames after that fill the new size,
// smaller or larger.
TEST_F(D3d11RendererTest, ResizeSetsTheBackBufferAndForgetsTheLastFrame) {
  TestPicture pic(32, 16, DecodedFrame::Format::YUV420P);
  pic.paint(0, 0, 32, 16, {235, 128, 128});
  renderer_.render_frame(pic.view());
  renderer_.present();

  test::LogCapture log;
  renderer_.resize(kW, kH);
  EXPECT_EQ(log.count("D3d11Renderer: resizing"), 0);

  renderer_.resize(64, 32);
  EXPECT_EQ(log.count("D3d11Renderer: resizing 128x64 → 64x32"), 1);
  EXPECT_EQ(renderer_.width(), 64u);
  EXPECT_EQ(renderer_.height(), 32u);

  // Idle redraw right after the resize: nothing kept, so it clears to black.
  EXPECT_FALSE(renderer_.redraw_last_frame());
  renderer_.clear();
  BackBuffer bb = back();
  EXPECT_EQ(bb.width, 64u);
  EXPECT_EQ(bb.height, 32u);
  expect_rgb(bb.at(10, 10), {0, 0, 0}, "black after resize");
  renderer_.present();

  // The next frame fills the new back buffer to its edges.
  renderer_.render_frame(pic.view());
  bb = back();
  ASSERT_EQ(bb.width, 64u);
  expect_rgb(bb.at(0, 0), {255, 255, 255}, "top left");
  expect_rgb(bb.at(63, 31), {255, 255, 255}, "bottom right");
  renderer_.present();
  EXPECT_TRUE(renderer_.redraw_last_frame());
  renderer_.present();

  // Back to a larger size.
  renderer_.resize(200, 100);
  renderer_.render_frame(pic.view());
  bb = back();
  EXPECT_EQ(bb.width, 200u);
  EXPECT_EQ(bb.height, 100u);
  expect_rgb(bb.at(199, 99), {255, 255, 255}, "bottom right after growing");
  renderer_.present();
}

// Two frames of the same size recreate nothing. The larger picture logs one recreation line, whose
// wording depends on which conversion path is in use.
TEST_F(D3d11RendererTest, PictureSizeChangeRecreatesTheTextures) {
  test::LogCapture log;
  TestPicture small(32, 16, DecodedFrame::Format::NV12);
  small.paint(0, 0, 32, 16, {81, 90, 240});
  TestPicture large(64, 34, DecodedFrame::Format::NV12);  // 1080 → 1088 style growth
  large.paint(0, 0, 64, 34, {41, 240, 110});
  renderer_.render_frame(small.view());
  renderer_.render_frame(small.view());
  EXPECT_EQ(log.count("recreating"), 0);
  renderer_.render_frame(large.view());
  if (renderer_.uses_video_processor())
    EXPECT_EQ(log.count("D3d11Renderer: input texture 64x34 != VP 32x16, recreating"), 1);
  else
    EXPECT_EQ(log.count("D3d11Renderer: input picture 64x34 != textures 32x16, recreating"), 1);
  expect_rgb(back().at(64, 32), {0, 0, 255}, "new picture");
  renderer_.present();
}

// The joins keep the calls in order and never overlapping. Two presents on worker threads and one
// on the main thread give 3 frames presented.
TEST_F(D3d11RendererTest, SequencesFromAlternatingThreads) {
  TestPicture red(32, 16, DecodedFrame::Format::YUV420P);
  red.paint(0, 0, 32, 16, {81, 90, 240});
  TestPicture blue(32, 16, DecodedFrame::Format::NV12);
  blue.paint(0, 0, 32, 16, {41, 240, 110});
  Rgb seen_in_thread{};

  std::thread io1([&] {
    renderer_.render_frame(red.view());
    seen_in_thread = back().at(64, 32);
    renderer_.present();
  });
  io1.join();
  expect_rgb(seen_in_thread, {255, 0, 0}, "frame drawn on another thread");

  ASSERT_TRUE(renderer_.redraw_last_frame());
  expect_rgb(back().at(64, 32), {255, 0, 0}, "redraw on the main thread");
  renderer_.present();

  std::thread io2([&] {
    renderer_.render_frame(blue.view());
    seen_in_thread = back().at(64, 32);
    renderer_.present();
  });
  io2.join();
  expect_rgb(seen_in_thread, {0, 0, 255}, "second thread");
  EXPECT_EQ(renderer_.frames_presented(), 3u);
}

// After shutdown every call does nothing: the frame count stays 1, no second shutdown line is
// logged and resize logs nothing. initialize can then start the renderer again.
TEST_F(D3d11RendererTest, ShutdownLogsPresentedFramesAndStopsEverything) {
  TestPicture pic(32, 16, DecodedFrame::Format::YUV420P);
  pic.paint(0, 0, 32, 16, {235, 128, 128});
  renderer_.render_frame(pic.view());
  renderer_.present();
  test::LogCapture log;
  renderer_.shutdown();
  EXPECT_TRUE(log.contains("D3d11Renderer: shutdown (1 frames presented)"));
  EXPECT_FALSE(renderer_.usable());
  EXPECT_EQ(renderer_.device(), nullptr);
  EXPECT_EQ(renderer_.context(), nullptr);
  EXPECT_EQ(renderer_.render_frame(pic.view()), 0.0f);
  EXPECT_FALSE(renderer_.redraw_last_frame());
  renderer_.clear();
  renderer_.bind_overlay_target();
  renderer_.present();
  renderer_.resize(10, 10);
  EXPECT_EQ(renderer_.frames_presented(), 1u);
  EXPECT_EQ(log.count("D3d11Renderer: shutdown"), 1);
  EXPECT_EQ(log.count("resizing"), 0);

  // A shut-down renderer can be initialised again on the same window.
  ASSERT_TRUE(renderer_.initialize(window_, kW, kH));
  renderer_.render_frame(pic.view());
  expect_rgb(back().at(64, 32), {255, 255, 255}, "after re-initialise");
  renderer_.present();
}

// A null window fails with two error lines. Every call then does nothing, and shutdown of a
// renderer that never started logs nothing.
TEST(D3d11RendererFailure, NoWindowIsRefusedWithoutADevice) {
  test::LogCapture log;
  D3d11Renderer r;
  EXPECT_FALSE(r.initialize(nullptr, 64, 32));
  EXPECT_TRUE(log.contains("[error] D3d11Renderer: SDL_GetWindowWMInfo failed: "));
  EXPECT_TRUE(log.contains("[error] D3d11Renderer: failed to create device/swapchain"));
  EXPECT_FALSE(r.usable());
  EXPECT_EQ(r.device(), nullptr);
  EXPECT_EQ(r.context(), nullptr);
  // Every operation of a renderer that never started does nothing.
  TestPicture pic(32, 16, DecodedFrame::Format::NV12);
  EXPECT_EQ(r.render_frame(pic.view()), 0.0f);
  EXPECT_FALSE(r.redraw_last_frame());
  r.clear();
  r.bind_overlay_target();
  r.present();
  r.resize(10, 10);
  r.shutdown();
  EXPECT_EQ(r.frames_presented(), 0u);
  EXPECT_EQ(log.count("resizing"), 0);
  EXPECT_EQ(log.count("shutdown"), 0);
}

// SDL still reports the native handle, but that window has been destroyed, so initialize must
// detect it and fail.
TEST(D3d11RendererFailure, WindowWhoseHandleIsGoneIsRefused) {
  ASSERT_TRUE(video_ready()) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("handle gone", 0, 0, 64, 32, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  // The Win32 window is destroyed under SDL: the handle SDL reports names
  // no window any more.
  ASSERT_TRUE(DestroyWindow(info.info.win.window));
  test::LogCapture log;
  D3d11Renderer r;
  EXPECT_FALSE(r.initialize(window, 64, 32));
  EXPECT_TRUE(log.contains("[error] D3d11Renderer: SDL_GetWindowWMInfo failed: no Win32 window"));
  EXPECT_TRUE(log.contains("[error] D3d11Renderer: failed to create device/swapchain"));
  EXPECT_FALSE(r.usable());
  EXPECT_EQ(r.device(), nullptr);
  SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace ov
