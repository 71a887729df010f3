"""The launcher against ov-dev-backend in a real X window: sign in, browse the
demo PCs, rent one, follow it to "Streaming", launch the stream from the
emulator the backend started, come back with "Session ended", terminate; and
deep links handed over at start-up. Texts are read from screenshots with
tesseract."""
import os
import re
import subprocess
import time
import unittest

from PIL import Image, ImageChops, ImageOps

from harness import BUILD, DEV_BACKEND, ORVANTA, Proc, StreamTestCase, wait_until
AGENT_SIM = os.environ.get("OV_AGENT_SIM", os.path.join(BUILD, "tools", "agent_sim", "ov-agent-sim"))
DEMO_EMAIL = "demo@orvanta.local"
DEMO_PASSWORD = "demo1234"
SCALE = 3
LAUNCHER_SIZE = (1120, 720)


def _tesseract(img, path):
    img.save(path)
    out = subprocess.run(["tesseract", path, "stdout", "--psm", "11", "tsv"], capture_output=True, text=True,
                         timeout=120).stdout
    words = []
    for line in out.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 12 and cols[11].strip():
            x, y, w, h = (int(v) // SCALE for v in cols[6:10])
            words.append((cols[11].strip(), x, y, w, h))
    return words


def renderings(path):
    """Enlarged black-on-white renderings of a launcher screenshot for OCR, best
    first. The launcher draws light or coloured text on dark cards (the
    brightest channel, inverted), dim labels (the darkest channel, inverted)
    and white text on accent buttons (the darkest channel stretched so that
    only near-white text stays dark)."""
    rgb = Image.open(path).convert("RGB")
    r, g, b = rgb.split()
    high = ImageChops.lighter(ImageChops.lighter(r, g), b)
    low = ImageChops.darker(ImageChops.darker(r, g), b)
    size = (rgb.width * SCALE, rgb.height * SCALE)
    yield ImageOps.invert(high).resize(size, Image.LANCZOS)
    yield ImageOps.invert(low).resize(size, Image.LANCZOS)
    yield ImageOps.invert(low.point(lambda v: max(0, min(255, (v - 60) * 2)))).resize(size, Image.LANCZOS)


def ocr_words(path, needles=()):
    """Words read in a screenshot, with boxes (x, y, w, h) in window pixels;
    stops early once every needle has been read."""
    words = []
    for i, img in enumerate(renderings(path)):
        words += _tesseract(img, "%s.%d.png" % (path, i))
        if needles and all(n in joined(words) for n in needles):
            break
    return words


def joined(words):
    return " ".join(w[0] for w in words)


class Marketplace(StreamTestCase):
    def setUp(self):
        super().setUp()
        self.backend = Proc([DEV_BACKEND, "--port", "0", "--agent-sim", AGENT_SIM, "--prepare-ms", "1500",
                             "--handshake-ms", "1500"], env=self.env())
        self.procs.append(self.backend)
        line = wait_until(lambda: next((l for l in self.backend.lines() if l.startswith("listening ")), None), 15)
        self.assertTrue(line, "dev backend did not start: %s" % self.backend.lines())
        self.backend_address = line.split()[1]
        self.shots = 0

    # ---- helpers

    def start_launcher(self, *args):
        p = Proc([ORVANTA, *args], env=self.env(OV_SAAS_URL=self.backend_address))
        self.procs.append(p)
        return p

    def launcher_window(self, timeout=30):
        wid = self.window_id(timeout=timeout)
        self.assertTrue(wid, "no launcher window")
        return wid

    def take_shot(self, window=None):
        self.shots += 1
        return self.screenshot(os.path.join(self.tmp, "shot%d.png" % self.shots), window=window or self.window_id())

    def read(self, *needles, timeout=40, window=None):
        """Waits until every needle is read on the window; returns the words."""
        last = {"words": []}

        def look():
            words = ocr_words(self.take_shot(window), needles)
            last["words"] = words
            return words if all(n in joined(words) for n in needles) else None

        found = wait_until(look, timeout, step=0.3)
        self.assertTrue(found, "%s not read; read: %s" % (needles, joined(last["words"])))
        return found

    def click_at(self, window, x, y):
        geo = self.xdotool("getwindowgeometry", window)
        m = re.search(r"Position: (-?\d+),(-?\d+)", geo)
        ox, oy = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
        self.xdotool("mousemove", "--sync", str(ox + x), str(oy + y), "click", "1")
        time.sleep(0.4)

    def find(self, words, word, last=False):
        hits = sorted((w for w in words if w[0] == word), key=lambda w: (w[2], w[1]))
        self.assertTrue(hits, "no '%s' in: %s" % (word, joined(words)))
        return hits[-1] if last else hits[0]

    def click_word(self, word, words=None, dy=0, last=False, timeout=40):
        window = self.window_id()
        words = words or self.read(word, timeout=timeout)
        _, x, y, w, h = self.find(words, word, last)
        self.click_at(window, x + w // 2, y + h // 2 + dy)
        return (x + w // 2, y + h // 2 + dy)

    def type_text(self, text):
        self.xdotool("type", "--delay", "30", text)

    def type_into(self, words, label, text):
        """Clicks the field under a label, selects what it holds, types over it."""
        self.click_word(label, words, dy=30)
        time.sleep(0.4)
        self.xdotool("key", "ctrl+a")
        self.type_text(text)
        time.sleep(0.3)

    def sign_in(self, then_browser=True):
        """Signs in as the demo user; with `then_browser` waits for the server
        browser (and types once more if a busy machine lost a keystroke)."""
        self.launcher_window()
        words = self.read("Email", "Password", "Remember")
        if not then_browser:
            self.type_into(words, "Email", DEMO_EMAIL)
            self.type_into(words, "Password", DEMO_PASSWORD)
            self.xdotool("key", "Return")
            return
        for attempt in range(2):
            # The fields lie under their labels; Return in the password field submits.
            self.type_into(words, "Email", DEMO_EMAIL)
            self.type_into(words, "Password", DEMO_PASSWORD)
            self.xdotool("key", "Return")
            if attempt == 0:
                try:
                    self.read("Server Browser", timeout=20)
                    return
                except AssertionError:
                    continue  # a busy machine lost a keystroke: once more
            self.read("Server Browser", timeout=20)

    def backend_log(self):
        return "\n".join(self.backend.lines())

    def agent_auths(self):
        return [l for l in self.backend.lines() if '"event":"auth"' in l]

    def launcher_after(self, stream_window):
        """The launcher window that opens again once the stream has ended."""
        self.assertTrue(self.wait_log("Session ended — returning to launcher", 30), self.log())
        # X may hand the new window the old one's id: tell them by size.
        window = wait_until(lambda: next((w for w in self.window_ids() if self.size_of(w) == LAUNCHER_SIZE), None),
                            30, 0.02)
        self.assertTrue(window, "the launcher did not come back")
        return window

    def size_of(self, window):
        m = re.search(r"Geometry: (\d+)x(\d+)", self.xdotool("getwindowgeometry", window))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def close_stream(self):
        stream_window = self.window_id()
        self.close_window(stream_window)
        return stream_window

    def close_launcher(self, launcher):
        self.close_window(self.window_id())
        self.assertEqual(launcher.wait(30), 0, self.log())

    # ---- tests

    def test_sign_in_browse_rent_stream_and_terminate(self):
        launcher = self.start_launcher()
        self.sign_in()
        # The demo catalogue, read from the screen.
        words = self.read("Server Browser", "fra-4090-01", "ams-4080-02", "Details")
        self.assertIn("GET /api/servers -> 200", self.backend_log())
        session_nav = self.find(words, "Session")

        # The best-rated card (the RTX 4090) -> detail -> rent.
        self.click_word("Details", words)
        self.click_word("Rent", self.read("Specifications", "fra-4090-01", "Rent"))
        self.read("Streaming", "Launch", timeout=60)
        self.assertIn("POST /api/sessions -> 201", self.backend_log())

        # Launch: the launcher gives way to the stream window, and the
        # emulator reports the client's handshake with the rental's token.
        self.click_word("Launch")
        self.assertTrue(self.wait_log("Launcher: session active", 40), self.log())
        log = self.log()
        self.assertRegex(log, r"NativeLauncher: ICE candidate 127\.0\.0\.1:\d+")
        self.assertTrue(wait_until(self.agent_auths, 20), self.backend_log())
        self.assertIn('"token_ok":true', self.agent_auths()[0])
        m = re.search(r"Connecting to 127\.0\.0\.1:(\d+) ", log)
        self.assertTrue(m, log)
        # The stream dialled the emulator's control port.
        listening = re.search(r'\{"event":"listening","port":(\d+)\}', self.backend_log())
        self.assertTrue(listening, self.backend_log())
        self.assertEqual(m.group(1), listening.group(1))
        stream_window = self.window_id()
        self.assertTrue(stream_window, "no stream window")
        # During the stream the session-information poller asks the backend
        # for the active rental every 2 s, with the user's token.
        polls = lambda: self.backend_log().count("GET /api/sessions/active -> 200")
        before = polls()
        self.assertTrue(wait_until(lambda: polls() >= before + 2, 15), self.backend_log())

        # Closing the stream window brings the launcher back; the Session
        # screen shows the ended banner (within 6 s of its setting).
        self.close_window(stream_window)
        window = self.launcher_after(stream_window)
        # Screenshots while the banner may show; read afterwards (slowly).
        # The sidebar's Session button is clicked once the window has drawn,
        # and again while the screen may not have taken it yet.
        shots, start, clicked = [], time.monotonic(), None
        while time.monotonic() - start < 4.5:
            shot = self.take_shot(window)
            shots.append(shot)
            drawn = Image.open(shot).convert("L").point(lambda v: 255 if v > 60 else 0).getbbox() is not None
            if drawn and (clicked is None or time.monotonic() - clicked > 1.0):
                if clicked is None:
                    first_click = len(shots)
                self.click_at(window, session_nav[1] + session_nav[3] // 2, session_nav[2] + session_nav[4] // 2)
                clicked = time.monotonic()
        self.assertIsNotNone(clicked, "the launcher window never drew")
        texts = []
        for shot in shots[first_click:]:
            words = []
            for i, img in enumerate(renderings(shot)):
                words += _tesseract(img, "%s.%d.png" % (shot, i))
                if i == 1:
                    break
            texts.append(joined(words))
            # "Session ended — Session ended": the words come twice.
            if re.search(r"Session ended\W+Session ended", texts[-1]):
                break
        self.assertTrue(re.search(r"Session ended\W+Session ended", texts[-1]), texts)

        # Terminate: back to the browser, and the backend ends the rental
        # and stops the emulator.
        self.click_word("Terminate", self.read("Terminate", timeout=30))
        self.read("Server Browser", "Details", timeout=30)
        self.assertTrue(wait_until(lambda: re.search(r"session sess-\S+ ended after", self.backend_log()), 15),
                        self.backend_log())
        self.assertTrue(wait_until(lambda: '{"event":"exit"}' in self.backend_log(), 15), self.backend_log())

        self.close_launcher(launcher)
        self.assertNotIn(DEMO_PASSWORD, self.log())
        self.assertNotIn(self.env()["HOME"] + "token", self.log())

    def test_deep_links(self):
        agent = self.start_agent()
        link = "orvanta://session?host=127.0.0.1&port=%d&token=e2e-token" % self.port

        # Nobody signed in: the link waits for the sign-in, then streams.
        launcher = self.start_launcher(link)
        self.assertTrue(self.wait_log("URI launch detected — pre-loading for auto-connect"), self.log())
        self.sign_in(then_browser=False)  # the Session screen takes the link and the window gives way
        self.assertTrue(self.wait_log("NativeLauncher: deep-link connect to 127.0.0.1:%d" % self.port, 30),
                        self.log())
        self.assertTrue(self.wait_log("Launcher: session active", 40), self.log())
        self.assertTrue(wait_until(lambda: agent.events("auth"), 20))
        self.assertTrue(agent.events("auth")[0]["token_ok"])
        self.launcher_after(self.close_stream())
        self.close_launcher(launcher)

        # A link that does not parse: the remembered user sees the browser
        # with the message.
        launcher = self.start_launcher("orvanta://session?host=127.0.0.1")
        self.read("Invalid orvanta:// link", "Server Browser")
        self.close_launcher(launcher)

        # Signed in already: the link streams as the window opens.
        before = self.log().count("Launcher: session active")
        launcher = self.start_launcher(link)
        self.assertTrue(self.wait_log("NativeLauncher: deep-link auto-connect to 127.0.0.1:%d" % self.port, 30),
                        self.log())
        self.assertTrue(self.wait_log("Launcher: session active", 40, count=before + 1), self.log())
        self.launcher_after(self.close_stream())
        self.close_launcher(launcher)
        self.assertNotIn("e2e-token", self.log())


if __name__ == "__main__":
    unittest.main()
