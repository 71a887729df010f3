"""The launcher window of the real program against ov-dev-backend, driven with
xdotool and read back with OCR: sign-in failure and success, the signed-in
screens, the language switch and closing the window."""
import json
import os
import re
import unittest

from harness import ORVANTA, DevBackend, Proc, StreamTestCase, ocr_text, ocr_words, wait_until


def find_word(words, *candidates):
    for text, x, y in words:
        clean = re.sub(r"[^\w@.]", "", text)
        if clean in candidates:
            return x, y
    return None


class Launcher(StreamTestCase):
    def setUp(self):
        super().setUp()
        self.config_home = os.path.join(self.tmp, "config")
        self.backend = DevBackend(self.env())
        os.makedirs(os.path.join(self.config_home, "orvanta"), mode=0o700)
        with open(self.config_path(), "w") as f:
            json.dump({"host": self.backend.address, "use_https": False, "locale": "en"}, f)

    def tearDown(self):
        self.backend.stop()
        super().tearDown()

    def config_path(self):
        return os.path.join(self.config_home, "orvanta", "config.json")

    def config_text(self):
        with open(self.config_path(), encoding="utf-8") as f:
            return f.read()

    def saved_config(self):
        return json.loads(self.config_text())

    def launcher_env(self):
        # Private folders: the real configuration is never touched, and
        # without a session bus the token key lives in a key file there.
        return self.env(XDG_CONFIG_HOME=self.config_home, XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        XDG_STATE_HOME=os.path.join(self.tmp, "state"), DBUS_SESSION_BUS_ADDRESS="")

    def shot(self, name):
        # The window alone: OCR of a smaller picture is quicker. Word
        # positions are then relative to the window; click() adds its origin.
        return self.screenshot(os.path.join(self.tmp, name + ".png"), window=str(self.window))

    def read_until(self, expect, lang="eng", timeout=45, name="shot"):
        """Screenshots until every word in `expect` is on screen; returns the words."""
        last = {}

        def seen():
            words = ocr_words(self.shot(name), lang)
            last["words"] = words
            text = " ".join(w for w, _, _ in words)
            return words if all(e in text for e in expect) else None

        words = wait_until(seen, timeout, step=0.5)
        self.assertTrue(words, "not on screen: %s; read: %s" % (expect, " ".join(w for w, _, _ in last.get("words", []))))
        return words

    def window_origin(self, window):
        out = self.xdotool("getwindowgeometry", window)
        m = re.search(r"Position: (-?\d+),(-?\d+)", out)
        return int(m.group(1)), int(m.group(2))

    def click(self, x, y):
        left, top = self.window_origin(self.window)
        self.xdotool("mousemove", str(int(left + x)), str(int(top + y)), "click", "1")

    def type_into(self, x, y, text):
        """Clicks an input, empties it and types. Emptied by select-all and
        BackSpaces at the end of the text, as a user would make sure of it."""
        self.click(x, y)
        self.xdotool("key", "ctrl+a")
        self.xdotool("key", "End")
        self.xdotool("key", "--delay", "20", "--repeat", "40", "BackSpace")
        self.xdotool("type", "--delay", "20", text)

    def test_sign_in_language_switch_and_close(self):
        client = Proc([ORVANTA], env=self.launcher_env())
        self.procs.append(client)
        window = self.window = self.window_id()
        self.assertTrue(window, "the launcher window did not open")

        words = self.read_until(["Welcome", "back", "Email", "Password", "Remember"])
        email = find_word(words, "Email")
        password = find_word(words, "Password")
        self.assertTrue(email and password)
        # The inputs sit right under their labels.
        email_field = (email[0] + 40, email[1] + 24)
        password_field = (password[0] + 40, password[1] + 24)

        # A wrong password: the backend's message on the status line.
        self.type_into(*email_field, "demo@orvanta.local")
        self.type_into(*password_field, "wrong-password")
        self.xdotool("key", "Return")
        self.read_until(["Invalid", "email", "or", "password"])
        self.assertNotIn("token_enc", self.config_text())

        # The demo user signs in: sidebar with the user and balance, the browser.
        self.type_into(*password_field, "demo1234")
        self.xdotool("key", "Return")
        words = self.read_until(["Demo", "Player", "Balance", "$50.00", "Sign", "out", "Servers", "Settings"])
        saved = self.saved_config()
        self.assertEqual(saved["user_email"], "demo@orvanta.local")
        self.assertIn("token_enc", saved)
        log = self.log()
        self.assertNotIn("demo1234", log)
        self.assertNotIn("wrong-password", log)

        # The sidebar's language pair sits under "Sign out": "EN" 14 pixels
        # in from the sidebar's left edge, "РУ" 44 pixels further, both 42
        # wide; the row's centre is 48 pixels below the button's.
        sign = find_word(words, "Sign")
        self.click(14 + 44 + 21, sign[1] + 48)
        self.assertTrue(wait_until(lambda: self.saved_config().get("locale") == "ru", 10),
                        "config.json was not rewritten with the new locale")
        self.read_until(["Выйти", "Серверы", "Настройки", "Баланс"], lang="rus+eng")
        self.assertIn("token_enc", self.saved_config())

        self.close_window(window)
        self.assertEqual(client.wait(15), 0)
        self.assertIn("Launcher closed — exiting", self.log())

    def test_next_start_restores_the_session_and_sign_out_forgets_it(self):
        # A first run signs in through the backend's API with the window's own
        # code path; here the stored result of such a run is prepared by the
        # program itself: sign in, close, start again.
        client = Proc([ORVANTA], env=self.launcher_env())
        self.procs.append(client)
        window = self.window = self.window_id()
        words = self.read_until(["Email", "Password"])
        email = find_word(words, "Email")
        password = find_word(words, "Password")
        self.type_into(email[0] + 40, email[1] + 24, "demo@orvanta.local")
        self.type_into(password[0] + 40, password[1] + 24, "demo1234")
        self.xdotool("key", "Return")
        self.read_until(["Sign", "out"])
        self.close_window(window)
        self.assertEqual(client.wait(15), 0)

        again = Proc([ORVANTA], env=self.launcher_env())
        self.procs.append(again)
        window = self.window = self.window_id()
        words = self.read_until(["Demo", "Player", "Sign", "out"])
        self.assertIn("NativeLauncher: restored session for demo@orvanta.local", self.log())
        sign_out = find_word(words, "Sign")
        self.click(*sign_out)
        self.read_until(["Welcome", "back"])
        self.assertNotIn("token_enc", self.saved_config())
        self.close_window(window)
        self.assertEqual(again.wait(15), 0)

    def test_registration_signs_the_new_user_in(self):
        client = Proc([ORVANTA], env=self.launcher_env())
        self.procs.append(client)
        window = self.window = self.window_id()
        words = self.read_until(["Create", "one"])
        self.click(*find_word(words, "one"))
        words = self.read_until(["Display", "name", "Share", "Already"])
        name = find_word(words, "Display")
        email = find_word(words, "Email")
        password = find_word(words, "Password")
        self.assertTrue(name and email and password)
        # "Share my gaming PC" (the form, right) — not the hero's tagline "Share your PC" (left).
        share = max((w for w in words if w[0] == "Share"), key=lambda w: w[1])
        self.click(share[1], share[2])
        self.type_into(name[0] + 40, name[1] + 24, "Nova Host")
        self.type_into(email[0] + 40, email[1] + 24, "nova@orvanta.local")
        self.type_into(password[0] + 40, password[1] + 24, "secret99")
        self.xdotool("key", "Return")
        # New accounts start with 20.00 on ov-dev-backend.
        self.read_until(["Nova", "Host", "$20.00", "Sign", "out"])
        saved = self.saved_config()
        self.assertEqual(saved["user_email"], "nova@orvanta.local")
        self.assertEqual(saved["user_role"], "merchant")
        self.assertIn("token_enc", saved)
        self.assertNotIn("secret99", self.log())
        self.close_window(window)
        self.assertEqual(client.wait(15), 0)


if __name__ == "__main__":
    unittest.main()
