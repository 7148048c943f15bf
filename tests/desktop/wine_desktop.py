"""A throw-away Wine desktop under Xvfb, driven by korvane-probe.exe and xdotool.

    from wine_desktop import WineDesktop

    with WineDesktop("build/windows/tests/desktop/probe/korvane-probe.exe") as d:
        app = d.start("build/windows/src/korvane.exe")
        d.probe("wait", "KorvaneCompactWindow")
        print(d.probe("text", "KorvaneCompactWindow", 3001))
        d.right_click_tray()
        items = d.menu_items()               # [{"checked": .., "text": ..}, ...]
        d.screenshot("/tmp/menu.png", d.rect("menu-rect"))
        d.choose_menu_item("Quit")           # a real click on the item
        app.wait(10)

Entering makes a fresh prefix with tools/wine-prefix in a temporary folder, starts Xvfb on a
free display and `wine explorer /desktop=shell,WxH` (a virtual desktop with captions, task
bar and notification area) at the screen DPI given (Wine's LogPixels, 96 unless told). The
prefix's default desktop is that one, so every program started here, the probe included,
lives in it. Leaving ends what was started, by pid, plus
`wineserver -k` for this prefix only, and removes the folder.

Coordinates are Windows screen pixels ("left top right bottom" rectangles from the probe);
the mouse helpers map them onto the X window of the virtual desktop. Every wait is bounded.
d.timings holds how long the prefix and the desktop took to come up, in seconds.
"""

import os
import runpy
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

REPO = Path(__file__).resolve().parents[2]
MARLETT = Path("/usr/share/wine/fonts/marlett.ttf")

DESKTOP_REG = """Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="shell"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"shell"="{size}"

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:{dpi:08x}

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]
"LogPixels"=dword:{dpi:08x}
"""


class ProbeError(RuntimeError):
    """korvane-probe exited non-zero; the message is its stderr."""


class Failure(AssertionError):
    """What a desktop test saw was not what it wanted."""


def check(cond, what):
    if not cond:
        raise Failure(what)


def control_ids(path):
    """The build's table of control ids (from src/desktop/control_id_list.hpp), as ID.<name>."""
    return SimpleNamespace(**runpy.run_path(str(path))["CONTROL_IDS"])


def wait_for(fn, timeout=10.0, interval=0.1, what=None):
    """Calls fn until it returns something truthy and returns that; TimeoutError after timeout s."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = fn()
            if value:
                return value
        except (ProbeError, subprocess.SubprocessError, OSError) as e:
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise TimeoutError(f"timed out after {timeout} s waiting for {what or fn}{detail}")
        time.sleep(interval)


def parse_rect(text):
    left, top, right, bottom = (int(v) for v in text.split())
    return left, top, right, bottom


def center(rect):
    left, top, right, bottom = rect
    return (left + right) // 2, (top + bottom) // 2


class WineDesktop:
    def __init__(self, probe_exe, size=(1280, 800), setup_timeout=180, dpi=96):
        self.probe_exe = str(Path(probe_exe).resolve())
        self.size = size
        self.dpi = dpi
        self.setup_timeout = setup_timeout
        self.timings = {}
        self.dir = None
        self.env = None
        self.display = None
        self._xvfb = None
        self._explorer = None
        self._procs = []
        self._origin = (0, 0)

    # ----- lifecycle -------------------------------------------------------------------

    def __enter__(self):
        try:
            self._setup()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _setup(self):
        for tool in ("Xvfb", "wine", "wineserver", "xdotool", "import"):
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is missing: run tools/deps")
        self.dir = Path(tempfile.mkdtemp(prefix="korvane-wine-"))
        self._start_xvfb()
        prefix = self.dir / "prefix"
        self.env = dict(
            os.environ,
            DISPLAY=self.display,
            WINEPREFIX=str(prefix),
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",
        )
        # Wine reads Unix arguments in the locale's encoding; the probe's texts are UTF-8.
        if "UTF-8" not in (self.env.get("LC_ALL") or self.env.get("LANG") or "").upper():
            self.env["LC_ALL"] = "C.UTF-8"
        self.env.pop("WINESERVER", None)

        began = time.monotonic()
        self._run([str(REPO / "tools/wine-prefix"), str(prefix)], self.setup_timeout)
        # Caption buttons are Marlett glyphs. Debian's Wine 8 does not look in its own fonts
        # folder (package fonts-wine), so without a copy in the prefix they read "0 1 r".
        if MARLETT.exists():
            shutil.copy(MARLETT, prefix / "drive_c/windows/Fonts")
        reg = self.dir / "desktop.reg"
        reg.write_text(DESKTOP_REG.format(size="x".join(map(str, self.size)), dpi=self.dpi))
        self._run(["wine", "regedit", "/S", str(reg)], 60)
        self.timings["prefix_s"] = time.monotonic() - began

        began = time.monotonic()
        self._explorer = subprocess.Popen(
            ["wine", "explorer", "/desktop=shell,{}x{}".format(*self.size)],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = wait_for(self._desktop_window, 60, 0.1, "the Wine desktop's X window")
        self.probe("wait", "Shell_TrayWnd", 30000, timeout=60)
        self.timings["desktop_s"] = time.monotonic() - began
        self._origin = self._x_origin(window)

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        try:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "{}x{}x24".format(*self.size),
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(write_fd)
            write_fd = None
            data = b""
            deadline = time.monotonic() + 20
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display within 20 s")
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise RuntimeError("Xvfb exited before reporting its display")
                data += chunk
            self.display = ":" + data.decode().strip()
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)

    def close(self):
        """Ends everything this desktop started; safe to call twice."""
        if self.env is not None and shutil.which("wineserver"):
            for args in (["wineserver", "-k"], ["wineserver", "-w"]):
                try:
                    subprocess.run(args, env=self.env, timeout=30, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    pass
        for proc in self._procs + [self._explorer]:
            _end(proc, 10)
        self._procs = []
        self._explorer = None
        if self._xvfb is not None:
            self._xvfb.terminate()
            _end(self._xvfb, 10)
            self._xvfb = None
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
        self.env = None

    def _run(self, args, timeout):
        done = subprocess.run(args, env=self.env, timeout=timeout, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise RuntimeError(f"{args[0]} failed ({done.returncode}): {done.stdout.decode(errors='replace')}")

    # ----- Windows programs --------------------------------------------------------------

    def start(self, exe, *args, env=None, **popen_kwargs):
        """Popen of a Windows program in this desktop; its pid is the Windows process."""
        full_env = dict(self.env, **(env or {}))
        popen_kwargs.setdefault("stdin", subprocess.DEVNULL)
        popen_kwargs.setdefault("stdout", subprocess.DEVNULL)
        popen_kwargs.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(["wine", str(exe), *map(str, args)], env=full_env, **popen_kwargs)
        self._procs.append(proc)
        return proc

    def probe(self, *args, timeout=60):
        """korvane-probe's stdout without the last newline; ProbeError when it fails."""
        def run():
            return subprocess.run(["wine", self.probe_exe, *map(str, args)], env=self.env, timeout=timeout,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        done = run()
        # The probe names every failure of its own on stderr; a silent exit is
        # Wine failing to start it (seen once in five full runs here, under load),
        # worth one more try.
        if done.returncode != 0 and not done.stderr.strip():
            done = run()
        if done.returncode != 0:
            raise ProbeError(done.stderr.decode("utf-8", errors="replace").strip()
                             or f"korvane-probe {' '.join(map(str, args))} exited {done.returncode}")
        out = done.stdout.decode("utf-8")
        return out[:-1] if out.endswith("\n") else out

    def rect(self, *probe_args):
        """A probe command's rectangle: rect("rect", CLASS, ID), rect("tray-rect"), ..."""
        return parse_rect(self.probe(*probe_args))

    def menu_items(self, wait_ms=5000):
        """The open popup menu's items as dicts: checked, enabled, id, text."""
        items = []
        for line in self.probe("menu", wait_ms).splitlines():
            checked, enabled, ident, text = line.split("\t", 3)
            items.append({"checked": checked == "1", "enabled": enabled == "1", "id": int(ident), "text": text})
        return items

    # ----- the real mouse and keyboard ---------------------------------------------------

    def _desktop_window(self):
        done = subprocess.run(["xdotool", "search", "--name", "^shell - Wine desktop$"], env=self.env,
                              timeout=10, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = done.stdout.split()
        return ids[0].decode() if ids else None

    def _x_origin(self, window):
        done = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env, timeout=10,
                              stdout=subprocess.PIPE, check=True)
        geometry = dict(line.split("=", 1) for line in done.stdout.decode().split())
        return int(geometry["X"]), int(geometry["Y"])

    def _xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, timeout=20, check=True,
                       stdout=subprocess.DEVNULL)

    def move(self, x, y):
        # Not --sync: it waits for a motion event, which never comes (15 s time-out)
        # when the pointer is already there. Poll the position instead, bounded.
        target = (self._origin[0] + x, self._origin[1] + y)
        self._xdotool("mousemove", *target)
        wait_for(lambda: self._pointer() == target, 5, 0.02, f"the pointer at {target}")

    def _pointer(self):
        done = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env, timeout=10,
                              stdout=subprocess.PIPE, check=True)
        where = dict(line.split("=", 1) for line in done.stdout.decode().split())
        return int(where["X"]), int(where["Y"])

    def click(self, x, y, button=1, double=False):
        """Moves the real pointer to Windows screen point (x, y) and clicks there."""
        self.move(x, y)
        if double:
            self._xdotool("click", "--repeat", 2, "--delay", 80, button)
        else:
            self._xdotool("click", button)

    def click_control(self, cls, control_id, button=1, double=False):
        self.click(*center(self.rect("rect", cls, control_id)), button=button, double=double)

    def click_tray(self, button=1, double=False, index=0):
        self.click(*center(self.rect("tray-rect", index)), button=button, double=double)

    def right_click_tray(self, index=0):
        self.click_tray(button=3, index=index)

    def choose_menu_item(self, text, wait_ms=5000):
        """Clicks the open popup menu's item with that text (or that index when given an int)."""
        items = self.menu_items(wait_ms)
        if isinstance(text, int):
            index = text
        else:
            texts = [item["text"] for item in items]
            if text not in texts:
                raise ProbeError(f"no menu item {text!r} in {texts}")
            index = texts.index(text)
        self.click(*center(self.rect("menu-item-rect", index, wait_ms)))

    def key(self, *keys):
        """xdotool key names, e.g. key("Down", "Return") or key("ctrl+a")."""
        self._xdotool("key", "--delay", 50, *keys)

    def type(self, text):
        self._xdotool("type", "--delay", 30, text)

    # ----- pictures ----------------------------------------------------------------------

    def screenshot(self, path, rect=None):
        """A PNG of the whole desktop, or of a Windows screen rectangle of it."""
        args = ["import", "-window", "root"]
        if rect is not None:
            left, top, right, bottom = rect
            x, y = self._origin[0] + left, self._origin[1] + top
            args += ["-crop", f"{right - left}x{bottom - top}+{x}+{y}", "+repage"]
        subprocess.run(args + [str(path)], env=self.env, timeout=30, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return Path(path)


def _end(proc, timeout):
    if proc is None:
        return
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)
