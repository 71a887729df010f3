"""The real program streaming from the agent emulator in a real X window:
what the user sees, the hot keys, and what the user's input sends."""
import re
import signal
import unittest

from PIL import Image

from harness import StreamTestCase, wait_until

# The emulator's test picture: 8 bars at 75 % over the top 3/4 of the frame.
BARS = [(191, 191, 191), (191, 191, 0), (0, 191, 191), (0, 191, 0),
        (191, 0, 191), (191, 0, 0), (0, 0, 191), (0, 0, 0)]


def close(a, b, tol=24):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Stream(StreamTestCase):
    W, H = 640, 360

    def start_stream(self, *agent_args, **env):
        agent = self.start_agent("--width", str(self.W), "--height", str(self.H), *agent_args)
        client = self.start_client("--width", str(self.W), "--height", str(self.H), **env)
        self.assertTrue(self.wait_log("Launcher: session active"), self.log())
        self.assertTrue(self.window_id(), "no stream window")
        return agent, client

    def window_pixels(self):
        wid = self.window_id()
        path = self.screenshot(window=wid)
        return Image.open(path).convert("RGB")

    def test_the_picture_shows_the_test_bars_and_frames_are_presented(self):
        agent, client = self.start_stream()
        self.assertTrue(wait_until(lambda: agent.events("video_peer"), 10), "agent never saw the probes")
        # Wait until a few seconds of video went through, then look.
        self.assertTrue(wait_until(lambda: len(agent.events("request_idr")) >= 1, 10))
        import time
        time.sleep(2)
        img = self.window_pixels()
        self.assertEqual(img.size, (self.W, self.H))
        y = int(self.H * 0.35)
        for i, want in enumerate(BARS):
            x = int((i + 0.5) * self.W / 8)
            got = img.getpixel((x, y))
            self.assertTrue(close(got, want), f"bar {i} at ({x},{y}) is {got}, want {want}")
        client.proc.send_signal(signal.SIGINT)
        self.assertEqual(client.wait(20), 0, self.log())
        log = self.log()
        decoded = int(re.search(r"FfmpegDecoder: shutdown \(decoded (\d+) frames\)", log).group(1))
        presented = int(re.search(r"GlRenderer: shutdown \((\d+) frames presented\)", log).group(1))
        self.assertGreater(decoded, 60)
        self.assertGreaterEqual(presented, decoded - 1)
        self.assertIn("FfmpegDecoder: initialized %dx%d codec=0" % (self.W, self.H), log)

    def test_releasing_the_mouse_gives_a_visible_free_cursor_and_recapture_restores_it(self):
        self.start_stream()
        wid = self.window_id()
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("mousemove", "--window", wid, "100", "100")
        self.xdotool("click", "1")
        captured = (True, False)  # (pointer grabbed, cursor visible)
        free = (False, True)
        state = lambda: (self.pointer_grabbed(), self.cursor_visible())
        self.assertEqual(wait_until(lambda: state() == captured, 5) and state(), captured)
        steps = [  # (keys or click, log line, expected state)
            ("Escape", "Stream window: mouse capture off", free),
            ("click", None, captured),
            ("shift+alt+m", "Stream window: mouse capture off", free),
            ("shift+alt+m", "Stream window: mouse capture on", captured),
            ("shift+alt+q", "Stream overlay shown (mode 1)", free),
            ("click", None, free),  # a click on the overlay keeps the mouse released
            ("shift+alt+q", "Stream overlay hidden (mode 1)", captured),
        ]
        for keys, line, want in steps:
            with self.subTest(step=keys, want=want):
                count = self.log().count(line) if line else 0
                if keys == "click":
                    self.xdotool("mousemove", "--window", wid, "100", "100")
                    self.xdotool("click", "1")
                else:
                    self.xdotool("key", keys)
                if line:
                    self.assertTrue(self.wait_log(line, 5, count + 1), self.log())
                self.assertTrue(wait_until(lambda: state() == want, 5), f"{keys}: {state()} want {want}")

    def test_hot_keys(self):
        self.start_stream()
        wid = self.window_id()
        self.xdotool("windowfocus", "--sync", wid)
        steps = [
            ("shift+alt+q", "Stream overlay shown (mode 1)"),
            ("shift+alt+q", "Stream overlay hidden (mode 1)"),
            ("shift+alt+q", "Stream overlay shown (mode 1)"),
            ("shift+alt+i", "Stream overlay shown (mode 0)"),  # switches view, stays visible
            ("shift+alt+i", "Stream overlay hidden (mode 0)"),
            ("shift+alt+m", "Stream window: mouse capture off"),
            ("shift+alt+m", "Stream window: mouse capture on"),
            ("F11", "Stream window fullscreen"),
            ("F11", "Stream window windowed"),
            ("shift+Return", "Stream window fullscreen"),
        ]
        seen = {}
        for keys, line in steps:
            seen[line] = seen.get(line, 0) + 1
            self.xdotool("key", keys)
            self.assertTrue(self.wait_log(line, 5, seen[line]), f"{keys}: no '{line}'\n" + self.log())
        # Neither Ctrl+Return nor Alt+Return toggles fullscreen.
        before = self.log().count("Stream window windowed")
        self.xdotool("key", "ctrl+Return")
        self.xdotool("key", "alt+Return")
        self.xdotool("key", "F11")
        self.assertTrue(self.wait_log("Stream window windowed", 5, before + 1))
        self.assertEqual(self.log().count("Stream window fullscreen"), 2)

    def test_unreachable_agent_shows_the_failure_box_and_exits_1(self):
        client = self.start_client("--width", "320", "--height", "200",
                                   OV_CONNECT_ATTEMPTS=2, OV_CONNECT_RETRY_MS=100)
        self.assertTrue(self.wait_log("Failed to connect to agent 127.0.0.1:%d" % self.port, 30), self.log())
        log = self.log()
        self.assertIn("Launcher: TCP connect attempt 1/2 failed: Connection refused — retrying in 100ms", log)
        self.assertIn("Launcher: cannot reach the agent at 127.0.0.1:%d" % self.port, log)
        boxes = wait_until(self.message_boxes, 5)
        self.assertEqual(len(boxes), 1, "no message box")
        self.assertIsNone(client.wait(1))
        self.press_box_button(boxes[0])
        self.assertEqual(client.wait(20), 1, self.log())


class Input(StreamTestCase):
    def start_stream(self):
        agent = self.start_agent("--width", "320", "--height", "180")
        self.start_client("--width", "320", "--height", "180")
        self.assertTrue(self.wait_log("Launcher: input pipeline started"), self.log())
        self.assertTrue(wait_until(lambda: agent.events("input_ready"), 10))
        wid = self.window_id()
        self.xdotool("windowfocus", "--sync", wid)
        return agent

    def user_events(self, agent, kinds=(0, 1, 2, 3, 4)):
        return [e for e in agent.events("input") if e["kind"] in kinds]

    def test_keys_clicks_and_wheel_reach_the_agent_decrypted_state_events_twice(self):
        agent = self.start_stream()
        self.xdotool("key", "a")
        self.assertTrue(wait_until(lambda: len(self.user_events(agent, (3, 4))) >= 4, 5), agent.lines()[-20:])
        keys = self.user_events(agent, (3, 4))
        down = [e for e in keys if e["kind"] == 3]
        up = [e for e in keys if e["kind"] == 4]
        self.assertEqual(len(down), 2)
        self.assertEqual(len(up), 2)
        self.assertEqual(down[0], down[1])  # byte-identical datagrams
        self.assertEqual(down[0]["vkey"], 0x41)
        self.assertEqual(down[0]["scan"], 0x1E)
        self.assertEqual(down[0]["flags"], 0)
        self.assertEqual(up[0]["flags"] & 1, 1)  # break
        self.assertNotEqual(down[0]["seq"], up[0]["seq"])

        self.xdotool("key", "Right")  # an E0 key
        self.assertTrue(wait_until(lambda: len(self.user_events(agent, (3,))) >= 4, 5))
        right = self.user_events(agent, (3,))[-1]
        self.assertEqual((right["vkey"], right["scan"], right["flags"] & 2), (0x27, 0x4D, 2))

        self.xdotool("click", "1")
        self.assertTrue(wait_until(lambda: len(self.user_events(agent, (1,))) >= 4, 5))
        buttons = [e["buttons"] for e in self.user_events(agent, (1,))]
        self.assertEqual(buttons[:4], [1, 1, 0, 0])

        self.xdotool("click", "4")  # wheel up one notch
        self.assertTrue(wait_until(lambda: len(self.user_events(agent, (2,))) >= 2, 5))
        wheel = self.user_events(agent, (2,))
        self.assertEqual(wheel[0]["wheel"], 120)
        self.assertEqual(wheel[0], wheel[1])
        self.assertFalse(agent.events("input_rejected"))

    def test_relative_motion_and_client_stats_reach_the_agent(self):
        agent = self.start_stream()
        for _ in range(5):
            self.xdotool("mousemove_relative", "--", "7", "-4")
        self.assertTrue(wait_until(lambda: self.user_events(agent, (0,)), 5), "no motion event")
        moves = self.user_events(agent, (0,))
        self.assertTrue(any(e["dx"] > 0 and e["dy"] < 0 for e in moves), moves)
        # Motion is sent once: no two consecutive identical datagrams.
        self.assertFalse(any(a == b for a, b in zip(moves, moves[1:])))
        # The stats datagram (kind 8) arrives about ten times a second, once each.
        def stats():
            return [e for e in agent.events("input") if e["kind"] == 8]
        self.assertTrue(wait_until(lambda: any(e["fps"] > 0 and e["waiting_for_keyframe"] == 0
                                               for e in stats()), 15), stats()[-3:])
        self.assertEqual(len({e["seq"] for e in stats()}), len(stats()))

    def agent_holds(self, agent):
        """The keys (vkey, scan, E0) and buttons the agent believes down after
        every input event it has decrypted so far (duplicates are harmless)."""
        keys, buttons = set(), 0
        for e in self.user_events(agent, (1, 3, 4)):
            if e["kind"] == 1:
                buttons = e["buttons"]
            elif e["kind"] == 3:
                keys.add((e["vkey"], e["scan"], e["flags"] & 6))
            else:
                keys.discard((e["vkey"], e["scan"], e["flags"] & 6))
        return keys, buttons

    def forwarding_on(self):
        # A stream starts forwarding without saying so; changes are logged.
        said = [line for line in self.log().splitlines() if "Stream window: input forwarding " in line]
        return not said or said[-1].rstrip().endswith(" on")

    def test_held_keys_and_buttons_are_released_whenever_forwarding_stops(self):
        # (what stops forwarding, the log line that says it happened, how to undo it)
        stoppers = [
            (("keydown", "shift+alt+q"), "Stream overlay shown (mode 1)", ("keyup", "shift+alt+q")),
            (("key", "Escape"), "Stream window: mouse capture off", None),
        ]
        agent = self.start_stream()
        wid = self.window_id()
        for stop, line, undo in stoppers:
            with self.subTest(stop=stop):
                self.xdotool("mousemove", "--window", wid, "50", "50")
                self.xdotool("click", "1")  # (re)capture the mouse
                # Input is judged as it is read from the X server, the click
                # and the hot key in the window's next loop: a key that
                # arrives with them in one batch of a slowed program would be
                # judged before they take effect. Press once forwarding is on.
                self.assertTrue(wait_until(self.forwarding_on, 5), self.log())
                self.xdotool("keydown", "a")
                self.xdotool("mousedown", "3")
                self.assertTrue(wait_until(lambda: self.agent_holds(agent) == ({(0x41, 0x1E, 0)}, 2), 5),
                                self.agent_holds(agent))
                self.xdotool(*stop)
                self.assertTrue(self.wait_log(line, 5), self.log())
                self.assertTrue(wait_until(lambda: self.agent_holds(agent) == (set(), 0), 5),
                                f"still held on the agent: {self.agent_holds(agent)}")
                self.xdotool("keyup", "a")
                self.xdotool("mouseup", "3")
                if undo:
                    self.xdotool(*undo)
                    self.xdotool("key", *stop[1:])
                self.assertEqual(self.agent_holds(agent), (set(), 0))

    def test_modifiers_are_generic_with_the_side_in_scan_code_and_e0(self):
        agent = self.start_stream()
        # Left keys only: xdotool types the right-hand keysyms on whatever
        # key Xvfb's keymap has for them; the unit test covers both sides.
        for keysym, want in [("Shift_L", (0x10, 0x2A, 0)), ("Control_L", (0x11, 0x1D, 0)),
                             ("Alt_L", (0x12, 0x38, 0))]:
            with self.subTest(key=keysym):
                before = len(self.user_events(agent, (3,)))
                self.xdotool("key", keysym)
                self.assertTrue(wait_until(lambda: len(self.user_events(agent, (3,))) > before, 5))
                e = self.user_events(agent, (3,))[before]
                self.assertEqual((e["vkey"], e["scan"], e["flags"] & 6), want)

    def test_session_end_releases_what_is_held(self):
        agent = self.start_stream()
        client = self.procs[-1]
        self.xdotool("keydown", "ctrl")
        self.xdotool("mousedown", "1")
        self.assertTrue(wait_until(lambda: self.agent_holds(agent) == ({(0x11, 0x1D, 0)}, 1), 5),
                        self.agent_holds(agent))
        client.proc.send_signal(signal.SIGINT)
        self.assertEqual(client.wait(20), 0, self.log())
        self.assertTrue(wait_until(lambda: self.agent_holds(agent) == (set(), 0), 5), self.agent_holds(agent))
        self.xdotool("keyup", "ctrl")
        self.xdotool("mouseup", "1")

    def test_nothing_reaches_the_agent_while_the_overlay_is_shown(self):
        agent = self.start_stream()
        self.xdotool("key", "shift+alt+q")
        self.assertTrue(self.wait_log("Stream overlay shown (mode 1)", 5))
        before = len(self.user_events(agent))
        self.xdotool("key", "b")
        self.xdotool("click", "1")
        import time
        time.sleep(1)
        # Only releases (of the hot key's keys) may have left once the
        # overlay flag was set; nothing is pressed after it.
        after = [e for e in self.user_events(agent)[before:] if e["kind"] != 4]
        self.assertEqual(after, [])
        self.xdotool("key", "shift+alt+q")
        self.assertTrue(self.wait_log("Stream overlay hidden (mode 1)", 5))
        self.xdotool("key", "b")
        self.assertTrue(wait_until(lambda: any(e["kind"] == 3 and e["vkey"] == 0x42
                                               for e in self.user_events(agent)), 5))


if __name__ == "__main__":
    unittest.main()
