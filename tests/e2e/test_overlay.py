"""The in-stream overlay over the real streamed picture: where the panel is,
what it says, and what a drag of its bitrate slider sends to the agent."""
import os
import re
import subprocess
import time
import unittest

from PIL import Image, ImageOps

from harness import StreamTestCase, wait_until

# The emulator's test picture: 8 bars at 75 % over the top 3/4 of the frame.
BARS = [(191, 191, 191), (191, 191, 0), (0, 191, 191), (0, 191, 0),
        (191, 0, 191), (191, 0, 0), (0, 0, 191), (0, 0, 0)]


def close(a, b, tol=24):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Overlay(StreamTestCase):
    W, H = 960, 540

    def start_stream(self):
        agent = self.start_agent("--width", str(self.W), "--height", str(self.H))
        self.start_client("--width", str(self.W), "--height", str(self.H), OV_LOG_LEVEL="debug")
        self.assertTrue(self.wait_log("Launcher: session active"), self.log())
        self.assertTrue(self.wait_log("Overlay: ImGui"), self.log())
        self.assertTrue(wait_until(lambda: len(agent.events("request_idr")) >= 1, 10))
        self.assertTrue(self.wait_log("FfmpegDecoder: initialized"), self.log())
        time.sleep(1.0)
        self.wid = self.window_id()
        self.xdotool("windowfocus", "--sync", self.wid)
        return agent

    def hot_key(self, keys, line, count=1):
        self.xdotool("key", keys)
        self.assertTrue(self.wait_log(line, 5, count), f"{keys}: no '{line}'\n" + self.log())
        time.sleep(0.6)  # a few frames with the panel

    def shot(self):
        return Image.open(self.screenshot(window=self.wid)).convert("RGB")

    def ocr(self, img, box):
        """Text of the window region `box`, scaled up 3x for tesseract."""
        # Grey, stretched to full contrast and inverted: dark text on light
        # ground reads far better than the panel's muted labels on dark blue.
        region = ImageOps.invert(ImageOps.autocontrast(img.crop(box).convert("L"), cutoff=1))
        region = region.resize((region.width * 3, region.height * 3), Image.LANCZOS)
        path = os.path.join(self.tmp, "ocr.png")
        region.save(path)
        out = subprocess.run(["tesseract", path, "-", "-l", "eng", "--psm", "6"], capture_output=True, text=True,
                             timeout=60)
        return out.stdout

    def panel_box(self, img):
        """The panel's rows: from its top down to where the picture shows again."""
        bottom = 40  # below the rounded corner, in the panel's left padding
        while bottom < self.H - 1 and sum(img.getpixel((20, bottom + 1))) < 200:
            bottom += 1
        return (16, 16, 16 + 280, bottom + 1)

    def assert_panel_over_picture(self, img):
        self.assertEqual(img.size, (self.W, self.H))
        # Inside the panel: its dark blue background (0.05, 0.08, 0.14 at 0.94) over the grey bar.
        inside = img.getpixel((16 + 140, 16 + 6))
        self.assertTrue(close(inside, (24, 31, 45), 16), f"panel pixel {inside}")
        # Left of and above the panel the picture shows (first bar, grey).
        self.assertTrue(close(img.getpixel((6, 100)), BARS[0]), img.getpixel((6, 100)))
        self.assertTrue(close(img.getpixel((60, 6)), BARS[0]), img.getpixel((60, 6)))
        # The picture elsewhere: the bars right of the panel are untouched.
        y = int(self.H * 0.35)
        for i in (4, 5, 6, 7):
            x = int((i + 0.5) * self.W / 8)
            self.assertTrue(close(img.getpixel((x, y)), BARS[i]), f"bar {i} is {img.getpixel((x, y))}")

    def bitrate_slider(self):
        found = re.findall(r"Overlay: bitrate slider at \((\d+), (\d+)\) (\d+)x(\d+)", self.log())
        self.assertTrue(found, "no slider position in the log")
        return tuple(int(v) for v in found[-1])

    def test_views_and_bitrate_drag(self):
        agent = self.start_stream()

        # Shift+Alt+I: the session view at the top-left over the picture.
        self.hot_key("shift+alt+i", "Stream overlay shown (mode 0)")
        img = self.shot()
        self.assert_panel_over_picture(img)
        text = self.ocr(img, self.panel_box(img))
        self.assertTrue("SESSION" in text or re.search(r"\d\d:\d\d:\d\d", text), text)
        img.crop(self.panel_box(img)).save(os.path.join("/tmp", "ov-overlay-session.png"))

        # Shift+Alt+Q: the stream-settings view in the same place.
        self.hot_key("shift+alt+q", "Stream overlay shown (mode 1)")
        img = self.shot()
        self.assert_panel_over_picture(img)
        text = self.ocr(img, self.panel_box(img))
        self.assertTrue("STREAM" in text or "SETTINGS" in text, text)
        self.assertIn("%dx%d" % (self.W, self.H), text)  # the applied size card

        # Drag the bitrate slider from its middle to 80 % and release it.
        self.assertTrue(wait_until(lambda: "Overlay: bitrate slider at" in self.log(), 5), self.log())
        x, y, w, h = self.bitrate_slider()
        cy = y + h // 2
        self.xdotool("mousemove", "--window", self.wid, str(x + w // 2), str(cy))
        time.sleep(0.2)
        self.xdotool("mousedown", "1")
        for f in (0.55, 0.6, 0.7, 0.8):
            time.sleep(0.15)
            self.xdotool("mousemove", "--window", self.wid, str(int(x + w * f)), str(cy))
        time.sleep(0.3)
        self.assertEqual(agent.events("set_settings"), [], "sent before the release")
        self.xdotool("mouseup", "1")
        self.assertTrue(wait_until(lambda: agent.events("set_settings"), 5), self.log())
        time.sleep(1.0)
        sent = agent.events("set_settings")
        self.assertEqual(len(sent), 1, sent)
        want = 1000 + 0.8 * (50000 - 1000)
        self.assertIn("bitrate", sent[0])
        self.assertLess(abs(sent[0]["bitrate"] - want), 4000, sent[0])
        self.assertEqual(set(sent[0].keys()) - {"event", "bitrate"}, set(), sent[0])
        self.assertEqual(self.log().count("Overlay: sent settings change to agent"), 1)

        # Shift+Alt+D: the diagnostics view.
        self.hot_key("shift+alt+d", "Stream overlay shown (mode 2)")
        img = self.shot()
        self.assert_panel_over_picture(img)
        text = self.ocr(img, self.panel_box(img))
        self.assertTrue("DIAGNOSTICS" in text or "Decode" in text, text)
        self.assertRegex(text, r"\d+\.\d ms / p99 \d+\.\d ms")  # decode and render timings
        self.assertIn("FFmpeg H.264", text)

        # Hidden again: the picture everywhere, no panel.
        self.hot_key("shift+alt+d", "Stream overlay hidden (mode 2)")
        time.sleep(0.5)
        img = self.shot()
        self.assertTrue(close(img.getpixel((16 + 140, 16 + 6)), BARS[1]), img.getpixel((16 + 140, 16 + 6)))

    def test_panel_keeps_redrawing_while_no_video_arrives(self):
        # The agent sends 30 undecodable frames and then nothing: no picture is
        # ever presented, so only the idle redraw can show the panel.
        agent = self.start_agent("--width", str(self.W), "--height", str(self.H), "--video-source", "synthetic",
                                 "--video-frames", "30")
        self.start_client("--width", str(self.W), "--height", str(self.H))
        self.assertTrue(self.wait_log("Overlay: ImGui"), self.log())
        self.assertTrue(wait_until(lambda: agent.events("video_peer"), 10))
        time.sleep(1.5)
        self.wid = self.window_id()
        self.xdotool("windowfocus", "--sync", self.wid)
        self.hot_key("shift+alt+i", "Stream overlay shown (mode 0)")
        first = self.shot()
        self.assertTrue(close(first.getpixel((16 + 140, 16 + 6)), (12, 19, 34), 16), first.getpixel((156, 22)))
        self.assertEqual(first.getpixel((self.W - 20, self.H - 20)), (0, 0, 0))  # cleared, no picture
        timer_box = (16 + 150, 16 + 14, 16 + 280, 16 + 50)  # right half of the title row
        t1 = re.search(r"(\d\d):(\d\d):(\d\d)", self.ocr(first, timer_box))
        time.sleep(2.5)
        second = self.shot()
        t2 = re.search(r"(\d\d):(\d\d):(\d\d)", self.ocr(second, timer_box))
        self.assertTrue(t1 and t2, "timer not read: %r / %r" % (self.ocr(first, timer_box),
                                                                  self.ocr(second, timer_box)))
        secs = lambda m: int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3))
        self.assertGreaterEqual(secs(t2) - secs(t1), 2, (t1.group(0), t2.group(0)))

    def test_tiny_window_keeps_the_panel_drawable(self):
        self.start_stream()
        self.hot_key("shift+alt+q", "Stream overlay shown (mode 1)")
        self.xdotool("windowsize", self.wid, "200", "120")
        self.assertTrue(self.wait_log("Window resized to 200x120", 5), self.log())
        time.sleep(1.0)
        img = self.shot()
        self.assertEqual(img.size, (200, 120))
        # Pinned at the top-left corner: panel background at (20, 6).
        self.assertTrue(close(img.getpixel((20, 6)), (24, 31, 45), 30) or
                        close(img.getpixel((20, 6)), (12, 20, 36), 30), img.getpixel((20, 6)))
        self.xdotool("windowsize", self.wid, str(self.W), str(self.H))
        self.assertTrue(self.wait_log(f"Window resized to {self.W}x{self.H}", 5), self.log())
        time.sleep(0.5)
        self.assertIn("Entering SDL event loop", self.log())
        self.assertNotIn("exception", self.log().lower())


if __name__ == "__main__":
    unittest.main()
