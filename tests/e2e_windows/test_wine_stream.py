"""The Windows program (orvanta.exe under Wine) streaming from the Linux agent
emulator on loopback: handshake, hole-punch probes and encrypted video reach
it, pictures are decoded and shown, and closing the windows ends it cleanly.
Run by scripts/test-windows, which provides Wine's prefix and server."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from PIL import Image  # noqa: E402

from harness import Proc, StreamTestCase, wait_until  # noqa: E402
from test_stream import BARS, close  # noqa: E402

ORVANTA_EXE = os.environ.get("OV_ORVANTA_EXE", "")
WINE = os.environ.get("OV_WINE", "wine")

def windows_path(path):
    """The Linux path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@unittest.skipUnless(ORVANTA_EXE, "OV_ORVANTA_EXE names the Windows program")
class WineStream(StreamTestCase):
    W, H = 640, 360

    def env(self, **extra):
        e = super().env(**extra)
        # The log folder as the Windows program names it.
        e["OV_LOG_DIR"] = windows_path(self.tmp)
        # Wine's ALSA driver plays into a null device: no sound card needed.
        with open(os.path.join(self.tmp, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        e.setdefault("WINEDEBUG", "-all")
        return e

    def start_windows_client(self):
        args = [WINE, ORVANTA_EXE, "--host", "127.0.0.1", "--port", str(self.port), "--token", "e2e-token",
                "--width", str(self.W), "--height", str(self.H)]
        p = Proc(args, env=self.env())
        self.procs.append(p)
        return p

    def launcher_windows(self):
        return [w for w in self.window_ids() if "Geometry: 1120x720" in self.xdotool("getwindowgeometry", w)]

    def test_streams_from_the_linux_agent_and_closes_cleanly(self):
        agent = self.start_agent("--width", str(self.W), "--height", str(self.H))
        client = self.start_windows_client()
        self.assertTrue(self.wait_log("Launcher: session active", 90), self.log())
        auth = agent.events("auth")
        self.assertEqual(len(auth), 1)
        self.assertTrue(auth[0]["token_ok"])
        self.assertTrue(wait_until(lambda: agent.events("video_peer"), 20), "agent never saw the probes")
        stream_window = self.window_id(timeout=30)
        self.assertTrue(stream_window, "no stream window")
        # A few seconds of video, then look at what the window shows.
        time.sleep(4)
        img = Image.open(self.screenshot(window=stream_window)).convert("RGB")
        self.assertEqual(img.size, (self.W, self.H))
        y = int(self.H * 0.35)
        got = [img.getpixel((int((i + 0.5) * self.W / 8), y)) for i in range(len(BARS))]
        self.assertTrue(all(close(g, want) for g, want in zip(got, BARS)), f"bars {got}, want {BARS}")

        self.close_window(stream_window)
        self.assertTrue(self.wait_log("Session ended — returning to launcher", 60), self.log())
        launcher = wait_until(self.launcher_windows, 60)
        self.assertTrue(launcher, "the launcher window did not open after the session")
        self.close_window(launcher[0])
        self.assertEqual(client.wait(60), 0, self.log())
        log = self.log()
        for line in ["CLI args parsed — direct connect (no welcome window)",
                     "D3d11Renderer: initialized %dx%d" % (self.W, self.H),
                     "Dxva2Decoder: initialized %dx%d codec=0" % (self.W, self.H),
                     "Launcher: video pipeline started",
                     "WndProc subclassed for direct WM_INPUT handling",
                     "Streaming session ended — cleaning up...",
                     "Launcher: shutdown complete",
                     "Launcher closed — exiting"]:
            self.assertIn(line, log)
        decoded = re.search(r"Dxva2Decoder: shutdown \(decoded (\d+) frames\)", log)
        presented = re.search(r"D3d11Renderer: shutdown \((\d+) frames presented\)", log)
        self.assertTrue(decoded and presented, log)
        self.assertGreater(int(decoded.group(1)), 60)
        self.assertGreaterEqual(int(presented.group(1)), int(decoded.group(1)) - 1)
        self.assertNotIn("e2e-token", log)  # the token never reaches the log
        self.assertTrue(wait_until(lambda: agent.events("disconnected"), 10))


if __name__ == "__main__":
    unittest.main()
