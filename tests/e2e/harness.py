"""Shared pieces of the end-to-end tests: a private Xvfb display, the real
binaries as child processes, their logs, xdotool input and screenshots."""
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("OV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ORVANTA = os.environ.get("OV_ORVANTA", os.path.join(BUILD, "src", "orvanta"))
AGENT_SIM = os.environ.get("OV_AGENT_SIM", os.path.join(BUILD, "tools", "agent_sim", "ov-agent-sim"))


def wait_until(pred, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


def _port_free(port, kind):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_session_port():
    """A control port P with TCP P and UDP P-3..P+2 free."""
    for _ in range(200):
        p = random.randint(20000, 60000)
        if _port_free(p, socket.SOCK_STREAM) and all(
                _port_free(p + d, socket.SOCK_DGRAM) for d in range(-3, 3)):
            return p
    raise RuntimeError("no free port block")


def send_wm_delete(display, window):
    import ctypes
    import ctypes.util

    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    d = xlib.XOpenDisplay(display.encode())
    if not d:
        raise RuntimeError("cannot open display " + display)
    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = window
    ev.message_type = xlib.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.format = 32
    ev.data[0] = xlib.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    xlib.XFlush(d)
    xlib.XCloseDisplay(d)


def _xlib():
    import ctypes
    import ctypes.util

    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                  ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    return xlib


def pointer_grabbed(display):
    """True when another client holds the pointer grab: our own attempt to
    grab it then fails with AlreadyGrabbed."""
    xlib = _xlib()
    d = xlib.XOpenDisplay(display.encode())
    if not d:
        raise RuntimeError("cannot open display " + display)
    try:
        # GrabModeAsync = 1, None = 0, CurrentTime = 0; GrabSuccess = 0, AlreadyGrabbed = 1.
        status = xlib.XGrabPointer(d, xlib.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
        if status == 0:
            xlib.XUngrabPointer(d, 0)
            xlib.XSync(d, 0)
        return status == 1
    finally:
        xlib.XCloseDisplay(d)


def cursor_visible(display):
    """True when the cursor shown right now has any non-transparent pixel
    (XFixes reads the image of the cursor under the pointer)."""
    import ctypes
    import ctypes.util

    class CursorImage(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                    ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                    ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                    ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]

    xlib = _xlib()
    xfixes = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xfixes"))
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    d = xlib.XOpenDisplay(display.encode())
    if not d:
        raise RuntimeError("cannot open display " + display)
    try:
        img = xfixes.XFixesGetCursorImage(d)
        if not img:
            raise RuntimeError("XFixesGetCursorImage failed")
        c = img.contents
        visible = any((c.pixels[i] >> 24) & 0xFF for i in range(c.width * c.height))
        xlib.XFree(img)
        return visible
    finally:
        xlib.XCloseDisplay(d)


class Xvfb:
    def __init__(self, width=1920, height=1080):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-r"],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def env(self):
        e = dict(os.environ)
        e["DISPLAY"] = self.display
        return e

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Proc:
    """A child process whose stdout is collected line by line."""

    def __init__(self, args, env=None):
        self.out_path = tempfile.mktemp(prefix="ov-e2e-", suffix=".out")
        self._out = open(self.out_path, "w")
        self.proc = subprocess.Popen(args, env=env, stdout=self._out, stderr=subprocess.STDOUT)

    def lines(self):
        with open(self.out_path) as f:
            return f.read().splitlines()

    def events(self, name):
        out = []
        for line in self.lines():
            try:
                j = json.loads(line)
            except ValueError:
                continue
            if isinstance(j, dict) and j.get("event") == name:
                out.append(j)
        return out

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, sig=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()
        return self.proc.returncode


class StreamTestCase(unittest.TestCase):
    """Each test gets its own display, log folder and agent port."""

    def setUp(self):
        self.x = Xvfb()
        self.tmp = tempfile.mkdtemp(prefix="ov-e2e-")
        self.port = free_session_port()
        self.procs = []

    def tearDown(self):
        for p in reversed(self.procs):
            p.stop()
        self.x.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, **extra):
        e = self.x.env()
        e["OV_LOG_DIR"] = self.tmp
        e["HOME"] = self.tmp
        # The program registers itself as the orvanta:// handler at start:
        # keep that inside the test's folder whatever the caller's XDG folders.
        for var, sub in (("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                         ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache")):
            e[var] = os.path.join(self.tmp, sub)
        e["SDL_AUDIODRIVER"] = "dummy"
        # Under the sanitizer build the program's leak check would also see
        # the GL driver's allocations, made from a library already unloaded
        # at exit and so beyond attribution; our own code's leaks are checked
        # by the unit and integration suites.
        if "ASAN_OPTIONS" in e:
            e["ASAN_OPTIONS"] += ":detect_leaks=0"
        e.update({k: str(v) for k, v in extra.items()})
        return e

    def start_agent(self, *args):
        p = Proc([AGENT_SIM, "--port", str(self.port), "--token", "e2e-token", *args], env=self.env())
        self.procs.append(p)
        self.assertTrue(wait_until(lambda: p.events("listening"), 10), "agent emulator did not start")
        return p

    def start_client(self, *args, **env):
        base = ["--host", "127.0.0.1", "--port", str(self.port), "--token", "e2e-token"]
        p = Proc([ORVANTA, *base, *args], env=self.env(**env))
        self.procs.append(p)
        return p

    def log(self):
        path = os.path.join(self.tmp, "launcher.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, text, timeout=20, count=1):
        return wait_until(lambda: self.log().count(text) >= count, timeout)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.x.env(), capture_output=True, text=True,
                              timeout=20).stdout

    def window_id(self, name="Orvanta", timeout=15):
        def find():
            out = self.xdotool("search", "--name", f"^{name}$").split()
            return out[0] if out else None
        return wait_until(find, timeout)

    def window_ids(self, name="Orvanta"):
        return self.xdotool("search", "--name", f"^{name}$").split()

    def message_boxes(self, title="Orvanta"):
        """SDL's X11 message boxes: named windows without a WM_CLASS, as (x, y, w, h)."""
        import re
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.x.env(), capture_output=True,
                             text=True, timeout=20).stdout
        boxes = []
        for m in re.finditer(r'0x[0-9a-f]+ "%s": \(\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)' % re.escape(title), out):
            w, h, x, y = map(int, m.groups())
            boxes.append((x, y, w, h))
        return boxes

    def press_box_button(self, box):
        """Clicks the single button of a message box (bottom centre)."""
        x, y, w, h = box
        self.xdotool("mousemove", str(x + w // 2), str(y + h - 25), "click", "1")

    def pointer_grabbed(self):
        return pointer_grabbed(self.x.display)

    def cursor_visible(self):
        return cursor_visible(self.x.display)

    def close_window(self, window):
        """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
        send_wm_delete(self.x.display, int(window))

    def key(self, keys, window=None):
        window = window or self.window_id()
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "--window", window, "--clearmodifiers", keys)

    def screenshot(self, path=None, window="root"):
        path = path or os.path.join(self.tmp, "shot.png")
        subprocess.run(["import", "-display", self.x.display, "-window", window, path], check=True,
                       capture_output=True, timeout=30)
        return path


DEV_BACKEND = os.environ.get("OV_DEV_BACKEND", os.path.join(BUILD, "tools", "dev_backend", "ov-dev-backend"))


def ocr_words(path, lang="eng", scale=2):
    """Words tesseract reads in a screenshot, as (text, centre_x, centre_y) in
    the screenshot's pixels. The image is enlarged first: the launcher's 13-15
    px texts read far better at twice the size."""
    big = path + ".x%d.png" % scale
    subprocess.run(["convert", path, "-resize", "%d%%" % (scale * 100), big], check=True,
                   capture_output=True, timeout=60)
    out = subprocess.run(["tesseract", big, "-", "-l", lang, "--psm", "11", "tsv"], capture_output=True,
                         text=True, timeout=120).stdout
    words = []
    for line in out.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) < 12 or not cols[11].strip():
            continue
        left, top, width, height = (int(v) for v in cols[6:10])
        words.append((cols[11].strip(), (left + width / 2) / scale, (top + height / 2) / scale))
    return words


def ocr_text(path, lang="eng"):
    return " ".join(w for w, _, _ in ocr_words(path, lang))


class DevBackend:
    """ov-dev-backend on a port the system picks."""

    def __init__(self, env, *args):
        self.proc = Proc([DEV_BACKEND, "--port", "0", *args], env=env)
        line = wait_until(lambda: next((l for l in self.proc.lines() if l.startswith("listening ")), None), 15)
        if not line:
            self.proc.stop()
            raise RuntimeError("ov-dev-backend did not start")
        self.address = line.split(" ", 1)[1].strip()

    def stop(self):
        return self.proc.stop()
