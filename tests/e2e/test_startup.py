"""Start-up of the real program: options, roads and where the log goes."""
import os
import subprocess
import tempfile
import unittest

from harness import ORVANTA


def run(args, env_extra=None, timeout=30):
    with tempfile.TemporaryDirectory() as home:
        env = {"PATH": os.environ.get("PATH", ""), "HOME": home}
        env.update(env_extra or {})
        p = subprocess.run([ORVANTA, *args], env=env, capture_output=True, text=True, timeout=timeout)
        logs = {}
        for root, _, files in os.walk(home):
            for f in files:
                if f.startswith("launcher.log"):
                    with open(os.path.join(root, f), encoding="utf-8") as fh:
                        logs[os.path.relpath(os.path.join(root, f), home)] = fh.read()
        return p, logs


class Startup(unittest.TestCase):
    def test_version_and_help(self):
        p, _ = run(["--version"])
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout.strip(), "Orvanta Launcher v0.1.0")
        p, _ = run(["--help"])
        self.assertEqual(p.returncode, 0)
        for word in ["--host", "--port", "--token", "--codec", "--fps", "--bitrate", "--width", "--height",
                     "orvanta://session?"]:
            self.assertIn(word, p.stdout)

    def test_log_lives_in_the_state_folder_and_follows_the_pattern(self):
        p, logs = run([], {"SDL_VIDEODRIVER": "x11"})
        self.assertEqual(list(logs), [".local/state/orvanta/launcher.log"])
        first = logs[".local/state/orvanta/launcher.log"].splitlines()[0]
        self.assertRegex(first, r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[\d+\] Orvanta Launcher v0\.1\.0$")

    def test_roads_two_and_three_open_the_launcher_window(self):
        # Without a display the launcher window cannot open: SDL's error is
        # logged, show() reports the window closed and the program exits 0.
        cases = [
            ([], None),
            (["--host", "h"], None),  # no token: not usable
            (["--host", "h", "--token", "t", "--port", "0"], "Invalid --port value '0'"),
            (["orvanta://session?host=h&token=t&video=47998"], "URI launch detected — pre-loading for auto-connect"),
        ]
        for args, line in cases:
            # X11 named explicitly: SDL would otherwise fall back to a
            # display-less driver and really open the window there.
            p, logs = run(args, {"SDL_VIDEODRIVER": "x11"})
            log = "".join(logs.values())
            self.assertEqual(p.returncode, 0, args)
            self.assertRegex(log, r"\[critical\] \[\d+\] SDL_Init: ")
            self.assertIn("Launcher closed — exiting", log)
            self.assertNotIn("not available in this build", log)
            self.assertNotIn("CLI args parsed — direct connect", log)
            if line:
                self.assertIn(line, log)

    def test_saas_url_and_log_dir_from_the_environment(self):
        with tempfile.TemporaryDirectory() as logdir:
            p, _ = run([], {"OV_LOG_DIR": logdir, "OV_SAAS_URL": "backend.example:8080", "SDL_VIDEODRIVER": "x11"})
            with open(os.path.join(logdir, "launcher.log"), encoding="utf-8") as f:
                self.assertIn("SaaS URL from OV_SAAS_URL: backend.example:8080", f.read())


if __name__ == "__main__":
    unittest.main()
