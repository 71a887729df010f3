/*
 * Tests the overlay in two layers. First come its static helpers: the timer text, the colour
 * bands, the position clamp and the codec labels. Then the hot-key state machine, and finally a
 * headless fixture that drives the overlay frame by frame with synthetic mouse input. Each fixture
 * frame calls draw with the same live figures, shared session info and diagnostics rows, so a test
 * changes those members or feeds the mouse between frames and then reads back rects, counters and
 * the captured StreamingChange list. Settings edits reach the test only through the change handler
 * installed in SetUp.
 */
#include "ui/overlay_imgui.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ov::ui {
namespace {

using Change = OverlayImGui::StreamingChange;

// Hours are not wrapped at 24 and may take more than two digits (360000 s gives 100:00:00).
// Negative input shows as zero.
TEST(OverlayTimer, FormatsHoursMinutesSeconds) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},     {59, "00:00:59"},      {60, "00:01:00"},        {3599, "00:59:59"},
      {3600, "01:00:00"},  {3725, "01:02:05"},    {86400, "24:00:00"},     {360000, "100:00:00"},
      {-5, "00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(OverlayImGui::format_timer(c.seconds), c.text) << c.seconds;
}

// Thresholds shown by the cases: fps of 55 or more is Blue, 30 to 54 Cyan, below 30 Red. Latency
// up to 30 ms is Blue, up to 60 ms Cyan, above that Red. Loss has no Cyan step: below 1 % is Blue,
// 1 % or more is Red.
TEST(OverlayColourBands, FrameRateLatencyAndLossBands) {
  const struct {
    std::int32_t fps;
    Band band;
  } fps[] = {{144, Band::Blue}, {55, Band::Blue}, {54, Band::Cyan}, {30, Band::Cyan}, {29, Band::Red}, {0, Band::Red}};
  for (const auto& c : fps) EXPECT_EQ(OverlayImGui::fps_band(c.fps), c.band) << c.fps;

  const struct {
    float ms;
    Band band;
  } latency[] = {{0.0f, Band::Blue},  {30.0f, Band::Blue}, {30.5f, Band::Cyan},
                 {60.0f, Band::Cyan}, {60.1f, Band::Red},  {500.0f, Band::Red}};
  for (const auto& c : latency) EXPECT_EQ(OverlayImGui::latency_band(c.ms), c.band) << c.ms;

  const struct {
    float pct;
    Band band;
  } loss[] = {{0.0f, Band::Blue}, {0.99f, Band::Blue}, {1.0f, Band::Red}, {12.5f, Band::Red}};
  for (const auto& c : loss) EXPECT_EQ(OverlayImGui::loss_band(c.pct), c.band) << c.pct;
}

// The expected values treat the panel as 280 × 160. For example, x 1800 in a 1920-wide viewport
// becomes 1920 − 280 = 1640, and y 1000 in 1080 becomes 1080 − 160 = 920. When the viewport is not
// larger than the panel, both coordinates fall back to the origin.
TEST(OverlayPlacement, ClampKeepsThePanelInsideTheViewport) {
  using V = OverlayImGui::Vec2;
  const struct {
    V pos;
    V size;
    V want;
  } cases[] = {
      {{16, 16}, {1920, 1080}, {16, 16}},          // inside: unchanged
      {{1800, 1000}, {1920, 1080}, {1640, 920}},   // right/bottom edge: right − 280, bottom − 160
      {{-50, -20}, {1920, 1080}, {0, 0}},          // left/top edge
      {{16, 16}, {280, 160}, {0, 0}},              // exactly the panel's size
      {{100, 100}, {200, 100}, {0, 0}},            // smaller than the panel: pinned top-left
      {{100, 100}, {0, 0}, {0, 0}},                // minimised window
  };
  for (const auto& c : cases) {
    const V got = OverlayImGui::clamp_position(c.pos, {0, 0}, c.size);
    EXPECT_FLOAT_EQ(got.x, c.want.x) << c.pos.x << "," << c.pos.y << " in " << c.size.x << "x" << c.size.y;
    EXPECT_FLOAT_EQ(got.y, c.want.y) << c.pos.x << "," << c.pos.y << " in " << c.size.x << "x" << c.size.y;
  }
  // With origin {10, 20} a position of {0, 0} is raised to the origin, so the lower bound is the
  // passed origin, not zero.
  const V offset = OverlayImGui::clamp_position({0, 0}, {10, 20}, {1000, 1000});
  EXPECT_FLOAT_EQ(offset.x, 10);
  EXPECT_FLOAT_EQ(offset.y, 20);
}

// Numbers outside 0–2 fall back to H.264, as 7 shows.
TEST(OverlayCodec, LabelsByConnectionCodecNumber) {
  EXPECT_STREQ(OverlayImGui::codec_label(0), "H.264");
  EXPECT_STREQ(OverlayImGui::codec_label(1), "HEVC");
  EXPECT_STREQ(OverlayImGui::codec_label(2), "AV1");
  EXPECT_STREQ(OverlayImGui::codec_label(7), "H.264");
}

// toggle returns the visibility after the call: a different mode switches views and stays visible,
// while the mode already shown hides the overlay.
TEST(OverlayHotKeys, ToggleShowsSwitchesAndHides) {
  OverlayImGui o;
  EXPECT_FALSE(o.visible());
  EXPECT_TRUE(o.toggle(1));  // Shift+Alt+Q: settings view
  EXPECT_EQ(o.mode(), 1);
  EXPECT_TRUE(o.toggle(0));  // Shift+Alt+I while settings shown: switches, stays visible
  EXPECT_EQ(o.mode(), 0);
  EXPECT_FALSE(o.toggle(0));  // again: hides
  EXPECT_FALSE(o.visible());
  EXPECT_TRUE(o.toggle(2));  // Shift+Alt+D: diagnostics
  EXPECT_EQ(o.mode(), 2);
  EXPECT_FALSE(o.toggle(2));
}

// A headless overlay (ImGui without window or GL) driven frame by frame.
class HeadlessOverlay : public ::testing::Test {
 protected:
  // The stream settings seeded here are the baseline later tests compare against, such as the
  // target bitrate staying 20000 after an fps edit.
  void SetUp() override {
    ASSERT_TRUE(o.init_headless(1280, 720));
    o.set_stream_settings(20000, 60, 1920, 1080);
    // Every StreamingChange the overlay emits is appended here, so its size counts the edits sent.
    o.set_change_handler([this](const Change& c) { changes.push_back(c); });
  }
  // ready=false plays a renderer without a device; the overlay must then skip the frame.
  void frame(bool ready = true) { o.draw(live, &info, &rows, ready); }
  // The first frame has the mouse hovering at the start point with the button up, and the next has
  // it pressed, so press and movement land in separate frames. The path to `to` is then split into
  // four frames. For example, from 0.5 to 0.8 visits 0.575, 0.65, 0.725 and 0.8 of the width, all
  // at the rect's vertical centre.
  void press_drag_release(const OverlayImGui::Rect& r, float from, float to, bool release = true) {
    const float y = r.y + r.h * 0.5f;
    o.feed_mouse(r.x + r.w * from, y, false);
    frame();
    o.feed_mouse(r.x + r.w * from, y, true);
    frame();
    for (int i = 1; i <= 4; ++i) {
      o.feed_mouse(r.x + r.w * (from + (to - from) * static_cast<float>(i) / 4.0f), y, true);
      frame();
    }
    // Stopping with the button still down lets a test inspect the state mid-drag.
    if (!release) return;
    o.feed_mouse(r.x + r.w * to, y, false);
    frame();
  }

  OverlayImGui o;
  OverlayLiveFigures live{60, 12.0f, 0.0f, 20000, "H.264"};
  SharedSessionInfo info;
  DiagnosticsRows rows;
  std::vector<Change> changes;
};

// Only a frame that is both visible and ready is counted in frames_drawn.
TEST_F(HeadlessOverlay, HiddenOrDeviceLostDrawsNothing) {
  frame();
  EXPECT_EQ(o.frames_drawn(), 0u);  // hidden: returns at once
  o.toggle(0);
  frame(false);  // the renderer lost its device
  EXPECT_EQ(o.frames_drawn(), 0u);
  frame();
  EXPECT_EQ(o.frames_drawn(), 1u);
}

TEST_F(HeadlessOverlay, PanelStartsAtTopLeftPlusMarginWithTheContentWidth) {
  o.toggle(0);
  frame();
  frame();  // an auto-sized window takes its size on its second frame
  const auto r = o.panel_rect();
  EXPECT_FLOAT_EQ(r.x, 16.0f);
  EXPECT_FLOAT_EQ(r.y, 16.0f);
  EXPECT_FLOAT_EQ(r.w, OverlayImGui::kPanelWidth);
  EXPECT_GT(r.h, 100.0f);
}

// The slider updates target_bitrate while dragging, but the change callback fires only on release,
// and only once per edit.
TEST_F(HeadlessOverlay, BitrateSliderReleaseSendsExactlyOneChange) {
  o.toggle(1);
  frame();
  const auto slider = o.bitrate_slider_rect();
  ASSERT_GT(slider.w, 200.0f);
  press_drag_release(slider, 0.5f, 0.8f, false);
  EXPECT_TRUE(changes.empty()) << "dragging without releasing sends nothing";
  // At 0.8 of the width the value lies between 35000 and 45000, which pins down the slider's scale
  // without fixing exact pixels.
  const std::int32_t during = o.target_bitrate();
  EXPECT_GT(during, 35000);
  EXPECT_LT(during, 45000);
  o.feed_mouse(slider.x + slider.w * 0.8f, slider.y + slider.h * 0.5f, false);
  frame();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].bitrate, o.target_bitrate());
  EXPECT_EQ(changes[0].fps, 0);
  EXPECT_EQ(changes[0].width, 0);
  EXPECT_EQ(changes[0].height, 0);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(changes.size(), 1u) << "later frames repeat nothing";

  // A second drag and release: one more change with the new value.
  press_drag_release(slider, 0.8f, 0.1f);
  // Dragging back to 0.1 gives a value below 10000 that is still clamped at kBitrateMin.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_LT(changes[1].bitrate, 10000);
  EXPECT_GE(changes[1].bitrate, OverlayImGui::kBitrateMin);
}

// Dragging to the far end saturates at kFpsMax. The bitrate field stays zero and the target
// bitrate keeps the SetUp value.
TEST_F(HeadlessOverlay, FrameRateSliderReleaseFillsOnlyFps) {
  o.toggle(1);
  frame();
  press_drag_release(o.fps_slider_rect(), 0.5f, 1.0f);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].bitrate, 0);
  EXPECT_EQ(changes[0].fps, OverlayImGui::kFpsMax);
  EXPECT_EQ(o.target_bitrate(), 20000);
}

TEST_F(HeadlessOverlay, ClickWithoutMovingIsNotAnEdit) {
  o.toggle(1);
  frame();
  // First click moves the grab to the click position (an edit) ...
  press_drag_release(o.bitrate_slider_rect(), 0.5f, 0.5f);
  ASSERT_EQ(changes.size(), 1u);
  // ... clicking the same spot again changes nothing, so nothing is sent.
  press_drag_release(o.bitrate_slider_rect(), 0.5f, 0.5f);
  EXPECT_EQ(changes.size(), 1u);
}

// The strip is the 12-px handle for moving the panel. Its drag moves the panel by the same pixel
// distance as the mouse.
TEST_F(HeadlessOverlay, DragStripMovesThePanelAndClampsIt) {
  o.toggle(0);
  frame();
  const auto strip = o.drag_strip_rect();
  EXPECT_FLOAT_EQ(strip.h, 12.0f);
  press_drag_release(strip, 0.5f, 0.9f);  // 0.4 × 264 px to the right
  frame();
  EXPECT_NEAR(o.panel_rect().x, 16.0f + 0.4f * strip.w, 1.0f);
  // Far beyond the window: the panel stops at right − 280.
  const float y = strip.y + 6;
  // The strip is read again because its rect moved with the panel.
  const auto p = o.drag_strip_rect();
  o.feed_mouse(p.x + 10, y, false);
  frame();
  o.feed_mouse(p.x + 10, y, true);
  frame();
  o.feed_mouse(p.x + 5000, y + 5000, true);
  frame();
  o.feed_mouse(p.x + 5000, y + 5000, false);
  frame();
  frame();
  // The far drag ends at the viewport size minus the 280 × 160 panel, that is 1000 × 560 here.
  EXPECT_FLOAT_EQ(o.panel_rect().x, 1280.0f - 280.0f);
  EXPECT_FLOAT_EQ(o.panel_rect().y, 720.0f - 160.0f);
}

// A 200 × 100 viewport is smaller than the panel, so the panel is pinned at 0,0. A minimised size
// (0 × 0) and a 1 × 1 size still count as drawn frames, three in all.
TEST_F(HeadlessOverlay, TinyWindowPinsThePanelTopLeftAndKeepsDrawing) {
  o.toggle(1);
  o.set_headless_size(200, 100);
  frame();
  EXPECT_FLOAT_EQ(o.panel_rect().x, 0.0f);
  EXPECT_FLOAT_EQ(o.panel_rect().y, 0.0f);
  o.set_headless_size(0, 0);  // minimised
  frame();
  o.set_headless_size(1, 1);
  frame();
  EXPECT_EQ(o.frames_drawn(), 3u);
  o.set_headless_size(1280, 720);
  frame();
  // Growing the viewport again does not restore the earlier position; the clamp only pulls the
  // panel inwards.
  EXPECT_FLOAT_EQ(o.panel_rect().x, 0.0f);  // stays where it was pinned
}

// The timer counts from init until a session record flagged valid arrives. It then shows the
// record's duration, and it keeps the last copied values once the flag drops.
TEST_F(HeadlessOverlay, TimerSwitchesToTheBackendDurationOnceDataArrives) {
  o.toggle(0);
  frame();
  EXPECT_LT(o.session_seconds(), 5);  // counts from init
  {
    // The record is written under its own mutex, since the overlay reads the same shared
    // structure.
    std::lock_guard<std::mutex> lock(info.mutex);
    info.record = {3725, 1234, 567, "rig-7", false};
  }
  frame();
  EXPECT_LT(o.session_seconds(), 5) << "a record not marked valid is not used";
  {
    std::lock_guard<std::mutex> lock(info.mutex);
    info.record.valid = true;
  }
  frame();
  EXPECT_EQ(o.session_seconds(), 3725);
  {
    std::lock_guard<std::mutex> lock(info.mutex);
    info.record.valid = false;  // both backend calls failing now
  }
  frame();
  EXPECT_EQ(o.session_seconds(), 3725) << "the values copied last are kept";
}

// The diagnostics view is auto-sized, so each row change needs two frames before the height
// reflects it.
TEST_F(HeadlessOverlay, DiagnosticsViewGrowsWithItsRows) {
  o.toggle(2);
  frame();
  frame();
  const float empty = o.panel_rect().h;
  EXPECT_GT(empty, 40.0f);
  rows = {{"Decode", "1.0 ms / p99 2.0 ms"}, {"Render", "3.0 ms / p99 4.0 ms"}, {"FEC repairs", "3 / 0"}};
  frame();
  frame();
  EXPECT_GT(o.panel_rect().h, empty);
}

}  // namespace
}  // namespace ov::ui
