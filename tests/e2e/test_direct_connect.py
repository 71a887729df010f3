"""The direct-connect road of the real program against the agent emulator."""
import signal
import unittest

from harness import StreamTestCase, wait_until


class DirectConnect(StreamTestCase):
    def test_connects_and_ends_on_ctrl_c_with_exit_code_0(self):
        agent = self.start_agent()
        client = self.start_client("--width", "640", "--height", "360", "--codec", "hevc")
        self.assertTrue(self.wait_log("Launcher: session active (640x360 @ 60fps, codec=1)"), self.log())
        self.assertTrue(self.window_id(), "no stream window")
        auth = agent.events("auth")
        self.assertEqual(len(auth), 1)
        self.assertTrue(auth[0]["token_ok"])
        client.proc.send_signal(signal.SIGINT)
        self.assertEqual(client.wait(20), 0, self.log())
        log = self.log()
        for line in ["CLI args parsed — direct connect (no welcome window)",
                     "Connecting to 127.0.0.1:%d (640x360 @60fps, codec=1, bitrate=30000kbps)" % self.port,
                     "Shutdown signal received — ending session",
                     "Streaming session ended — cleaning up...",
                     "Launcher: shutdown complete",
                     "Session ended — returning to launcher",
                     "Shutdown signal received — exiting launcher"]:
            self.assertIn(line, log)
        self.assertNotIn("e2e-token", log)  # the token never reaches the log
        self.assertTrue(wait_until(lambda: agent.events("disconnected"), 5))

    def launcher_windows(self):
        # The launcher window may get the stream window's X id again: told
        # apart by its size.
        return [w for w in self.window_ids()
                if "Geometry: 1120x720" in self.xdotool("getwindowgeometry", w)]

    def test_closing_the_window_ends_the_session_and_returns_to_the_launcher(self):
        self.start_agent()
        client = self.start_client("--width", "640", "--height", "360")
        self.assertTrue(self.wait_log("Entering SDL event loop"), self.log())
        stream_window = self.window_id()
        self.close_window(stream_window)
        self.assertTrue(self.wait_log("Session ended — returning to launcher"), self.log())
        # The launcher window opens in its place; closing it ends the program.
        launcher = wait_until(self.launcher_windows, 20)
        self.assertTrue(launcher, "the launcher window did not open after the session")
        self.assertIsNone(client.wait(1), "the program ended instead of showing the launcher")
        self.close_window(launcher[0])
        self.assertEqual(client.wait(20), 0, self.log())
        self.assertIn("Launcher closed — exiting", self.log())

    def test_a_signal_or_closing_the_window_ends_the_connection_retries_at_once(self):
        # Nothing listens: with the default budget (15 attempts, 2 s apart)
        # the attempt would last about half a minute.
        for how in ("SIGTERM", "SIGINT", "close"):
            with self.subTest(how=how):
                client = self.start_client("--width", "320", "--height", "200")
                before = self.log().count("TCP connect attempt 1/15 failed")
                self.assertTrue(self.wait_log("TCP connect attempt 1/15 failed", 15, before + 1), self.log())
                if how == "close":
                    # Closing the stream window ends the attempt and, as after
                    # any stream, the launcher window opens; closing it exits.
                    self.close_window(self.window_id())
                    self.assertTrue(self.wait_log("Connection to agent 127.0.0.1:%d cancelled" % self.port, 5),
                                    self.log())
                    launcher = wait_until(self.launcher_windows, 20)
                    self.assertTrue(launcher, "the launcher window did not open after the cancelled attempt")
                    self.close_window(launcher[0])
                    self.assertEqual(client.wait(20), 0, self.log())
                else:
                    client.proc.send_signal(getattr(signal, how))
                    self.assertEqual(client.wait(5), 0, self.log())
                self.assertNotIn("TCP connect attempt 2/15", self.log())
                self.assertNotIn("Failed to connect to agent", self.log())
                self.assertEqual(self.message_boxes(), [])
                client.stop()

    def test_rejected_token_fails_with_exit_code_1(self):
        self.start_agent("--reject", "bad token")
        client = self.start_client("--width", "320", "--height", "200")
        self.assertTrue(self.wait_log("Launcher: handshake rejected: bad token"), self.log())
        self.assertTrue(self.wait_log("Failed to connect to agent 127.0.0.1:%d" % self.port))
        # The failure box is modal and stays until its button is pressed.
        self.assertIsNone(client.wait(1.5), "the program ended without waiting for the box")
        self.assertNotIn("Cannot show the connection-failure message", self.log())
        boxes = wait_until(self.message_boxes, 5)
        self.assertEqual(len(boxes), 1, "no message box")
        self.press_box_button(boxes[0])
        self.assertEqual(client.wait(20), 1, self.log())
        self.assertIn("Launcher: TCP handshake failed", self.log())


if __name__ == "__main__":
    unittest.main()
