"""orvanta:// links opened from the desktop: the program registers itself at
start (installed copy, desktop entry, default handler), and the desktop's
openers then start the installed copy with the link. Everything lives in a
temporary HOME with its own XDG folders."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import re

from harness import (AGENT_SIM, BUILD, ORVANTA, Proc, StreamTestCase, Xvfb, free_session_port, ocr_words,
                     wait_until)

TOKEN = "e2e-deeplink-secret-7f3a"
URI_LINE = "URI launch detected — pre-loading for auto-connect"
# Variables by which xdg-open and GLib would pick a desktop environment or a
# user's session; without them xdg-open takes its generic road: the default
# from mimeapps.list (xdg-mime query default) and the desktop entry's Exec.
DESKTOP_VARS = ["XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "BROWSER",
                "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"]
# No session bus: an address that does not answer, so that nothing (GLib, SDL)
# autolaunches a bus daemon on the test's display that would outlive the test.
NO_BUS = "unix:path=/nonexistent/ov-e2e-no-bus"


class DeepLinkFromDesktop(unittest.TestCase):
    def setUp(self):
        # Room for the whole launcher window (1120x720).
        self.x = Xvfb(1280, 800)
        self.tmp = tempfile.mkdtemp(prefix="ov-e2e-link-")
        self.home = os.path.join(self.tmp, "home")
        self.data = os.path.join(self.home, ".local", "share")
        self.logs = os.path.join(self.tmp, "logs")
        os.makedirs(self.logs)
        self.port = free_session_port()
        self.procs = []

    def tearDown(self):
        for p in reversed(self.procs):
            self._stop_group(p)
        self.x.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, **extra):
        e = self.x.env()
        for k in DESKTOP_VARS:
            e.pop(k, None)
        e.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "OV_LOG_DIR": self.logs,
            "SDL_AUDIODRIVER": "dummy",
            "DBUS_SESSION_BUS_ADDRESS": NO_BUS,
        })
        if "ASAN_OPTIONS" in e:
            e["ASAN_OPTIONS"] += ":detect_leaks=0"
        e.update({k: str(v) for k, v in extra.items()})
        return e

    def installed(self):
        return os.path.join(self.data, "orvanta", "orvanta")

    def log(self):
        path = os.path.join(self.logs, "launcher.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def clear_log(self):
        for f in os.listdir(self.logs):
            os.remove(os.path.join(self.logs, f))

    def spawn(self, args, **env):
        """A child in its own process group, so that what it starts is stopped
        with it; its output goes to a file (a pipe nobody reads could fill up
        and stop the program)."""
        out = open(os.path.join(self.tmp, f"out-{len(self.procs)}.txt"), "w+b")
        p = subprocess.Popen(args, env=self.env(**env), stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
        p.out = out
        self.procs.append(p)
        return p

    @staticmethod
    def output(p):
        p.out.flush()
        p.out.seek(0)
        return p.out.read().decode(errors="replace")

    @staticmethod
    def _stop_group(p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        if not p.out.closed:
            p.out.close()

    def register_from_build(self):
        """Starts the built program once, as a user would after downloading it."""
        p = self.spawn([ORVANTA])
        self.assertTrue(wait_until(lambda: "URL scheme orvanta:// registered -> " in self.log(), 30), self.log())
        self._stop_group(p)
        log = self.log()
        self.assertIn("register_url_scheme: refreshed installed copy at " + self.installed(), log)
        self.assertIn("URL scheme orvanta:// registered -> " + self.installed(), log)
        self.clear_log()

    def open_link(self, opener, link, expect, **env):
        """Opens the link as the desktop would and waits for `expect` in the
        program's log (registration comes before the command line, so its
        lines are there by then)."""
        p = self.spawn([*opener, link], **env)
        if not wait_until(lambda: expect in self.log(), 30):
            self.fail(f"{opener} did not start the program with the link: {self.output(p)}\n{self.log()}")
        return p

    def assert_started_as_installed_copy(self, log, installed):
        self.assertIn("URL scheme orvanta:// registered -> " + installed, log)
        self.assertNotIn("refreshed installed copy", log, "the link started another copy than the installed one")

    def test_registration_files(self):
        self.register_from_build()
        with open(ORVANTA, "rb") as a, open(self.installed(), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertTrue(os.access(self.installed(), os.X_OK))
        entry = os.path.join(self.data, "applications", "orvanta.desktop")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f"\nExec={self.installed()} %u\n", text)
        self.assertIn("\nMimeType=x-scheme-handler/orvanta;\n", text)
        if shutil.which("desktop-file-validate"):
            r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        q = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/orvanta"], env=self.env(),
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(q.stdout.strip(), "orvanta.desktop", q.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.data, "icons", "hicolor", "scalable", "apps",
                                                    "orvanta.svg")))

    def test_xdg_open_starts_the_installed_copy_with_the_link(self):
        self.register_from_build()
        base = f"orvanta://session?host=127.0.0.1&port={self.port}&token={TOKEN}"
        cases = [
            # (link, a log line that shows what reached the program)
            (base, URI_LINE),
            # Values after several '&' arrive intact (an opener that split or
            # cut the link at '&' would lose them).
            (base + "&codec=h265&fps=9999", "parse_connection_uri: invalid fps '9999'"),
            (f"orvanta://session?host=127.0.0.1&token={TOKEN}&video=70000",
             "parse_connection_uri: invalid video port '70000'"),
        ]
        for link, line in cases:
            with self.subTest(link=link.replace(TOKEN, "T")):
                p = self.open_link(["xdg-open"], link, line)
                log = self.log()
                self.assertIn(line, log)
                self.assert_started_as_installed_copy(log, self.installed())
                self.assertNotIn(TOKEN, log, "the session token reached the log")
                self._stop_group(p)
                self.clear_log()

    @unittest.skipUnless(shutil.which("gio"), "gio (libglib2.0-bin) not installed")
    def test_gio_open_with_spaces_quotes_and_shell_characters_in_the_path(self):
        # GLib reads the Exec line by the desktop-entry quoting rules; the
        # installed copy lives under a folder name that needs them. (Not "%":
        # GLib checks that the program exists before it turns "%%" back into
        # "%", so it never starts a program under such a folder.)
        self.data = os.path.join(self.home, "Ann's \"games\" $HOME `id` back\\slash Привет", "share")
        self.register_from_build()
        with open(os.path.join(self.data, "applications", "orvanta.desktop"), encoding="utf-8") as f:
            exec_line = [l for l in f.read().splitlines() if l.startswith("Exec=")]
        self.assertEqual(len(exec_line), 1)
        self.assertTrue(exec_line[0].startswith('Exec="') and exec_line[0].endswith('/orvanta" %u'), exec_line)
        p = self.open_link(["gio", "open"], f"orvanta://session?host=127.0.0.1&port={self.port}&token={TOKEN}",
                           URI_LINE)
        log = self.log()
        self.assert_started_as_installed_copy(log, self.installed())
        self.assertNotIn(TOKEN, log, "the session token reached the log")
        self._stop_group(p)

    def sign_in(self, env, window):
        """Signs the demo user in on the launcher's sign-in screen: the fields
        lie under their labels, read from a screenshot of the window."""
        run = lambda *args: subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                                           timeout=20).stdout
        shot = os.path.join(self.tmp, "signin.png")

        def labels():
            subprocess.run(["import", "-display", self.x.display, "-window", window, shot], check=True,
                           capture_output=True, timeout=30)
            found = {}
            for text, x, y in ocr_words(shot):
                word = re.sub(r"[^\w]", "", text)
                if word in ("Email", "Password") and word not in found:
                    found[word] = (x, y)
            return found if len(found) == 2 else None

        found = wait_until(labels, 45, step=0.5)
        self.assertTrue(found, "the sign-in form was not read")
        m = re.search(r"Position: (-?\d+),(-?\d+)", run("getwindowgeometry", window))
        left, top = int(m.group(1)), int(m.group(2))
        for label, text in (("Email", "demo@orvanta.local"), ("Password", "demo1234")):
            x, y = found[label]
            run("mousemove", str(int(left + x + 40)), str(int(top + y + 24)), "click", "1")
            run("key", "ctrl+a")
            run("type", "--delay", "30", text)
        run("key", "Return")

    def test_deep_link_streams_from_the_agent_for_a_signed_in_user(self):
        # Road 2 to the end: the link opened by xdg-open reaches the installed
        # copy, the launcher window takes it, the demo user signs in, and the
        # session starts on its own; the agent reports the handshake with the
        # link's token.
        agent = Proc([AGENT_SIM, "--port", str(self.port), "--token", TOKEN], env=self.env())
        backend = Proc([os.path.join(BUILD, "tools", "dev_backend", "ov-dev-backend"), "--port", "0"],
                       env=self.env())
        try:
            self.assertTrue(wait_until(lambda: agent.events("listening"), 10), "agent emulator did not start")
            listening = wait_until(lambda: [l for l in backend.lines() if l.startswith("listening ")], 10)
            self.assertTrue(listening, "dev backend did not start")
            saas = listening[0].split()[1]
            self.register_from_build()
            link = f"orvanta://session?host=127.0.0.1&port={self.port}&token={TOKEN}"
            self.open_link(["xdg-open"], link, URI_LINE, OV_SAAS_URL=saas)
            env = self.env(OV_SAAS_URL=saas)
            win = wait_until(lambda: subprocess.run(["xdotool", "search", "--name", "^Orvanta"], env=env,
                                                    capture_output=True, text=True).stdout.split(), 20)
            self.assertTrue(win, "the launcher window did not open")
            self.sign_in(env, win[0])
            self.assertTrue(wait_until(lambda: agent.events("auth"), 60), self.log())
            auth = agent.events("auth")[0]
            self.assertTrue(auth["token_ok"], auth)
            self.assertTrue(wait_until(lambda: agent.events("session_ready"), 30), self.log())
        finally:
            agent.stop()
            backend.stop()

class StreamWindowIcon(StreamTestCase):
    def test_the_stream_window_carries_the_application_icon(self):
        # What task bars and Alt-Tab show: _NET_WM_ICON, 64x64, the drawn mark
        # (accent blue diamond, dark play cut-out, transparent corners).
        self.start_agent()
        client = self.start_client("--width", "640", "--height", "360", DBUS_SESSION_BUS_ADDRESS=NO_BUS)
        self.assertTrue(self.wait_log("Entering SDL event loop"), self.log())
        out = subprocess.run(["xprop", "-id", self.window_id(), "-notype", "-f", "_NET_WM_ICON", "32c",
                              " = $0+\\n", "_NET_WM_ICON"], env=self.x.env(), capture_output=True, text=True,
                             timeout=20).stdout
        self.assertIn("=", out)
        values = [int(v) for v in out.split("=", 1)[1].split(",")]
        self.assertEqual(values[:2], [64, 64])
        self.assertEqual(len(values), 2 + 64 * 64)

        def argb(x, y):
            v = values[2 + y * 64 + x]
            return (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255

        self.assertEqual(argb(0, 0)[0], 0)  # rounded corner
        self.assertEqual(argb(18, 32), (255, 0x4D, 0x9E, 0xFF))  # the diamond
        self.assertEqual(argb(30, 32), (255, 0x08, 0x0C, 0x15))  # the play cut-out
        client.stop()


if __name__ == "__main__":
    unittest.main()
