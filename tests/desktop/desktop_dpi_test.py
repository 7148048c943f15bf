#!/usr/bin/env python3
"""korvane.exe's two windows on small and high-DPI screens, under Wine + Xvfb.

For each screen (size and Wine's LogPixels) a fresh Wine desktop starts korvane.exe, not
enrolled, and opens its details window. korvane-probe.exe then reads, in the screen's
pixels: each window's frame and client area against the work area of its monitor, every
control against its window's client area and against the others, and the extent of each
fixed text in its control's own font against the control. The windows must fit, nothing
may overlap or be cut, and at 144 DPI the windows must be drawn 1.5 times as large as at 96
where the screen has the room. What was measured is printed; screenshots land in SHOTS.

usage: desktop_dpi_test.py KORVANE_EXE PROBE_EXE CONTROL_IDS_PY SHOTS_DIR
"""

import shutil
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_desktop import Failure, WineDesktop, check, control_ids, parse_rect  # noqa: E402

COMPACT = "KorvaneCompactWindow"
DETAILS = "KorvaneDetailsWindow"
# A 1366x768 laptop at 100 % and at 150 %, and a 1920x1080 one at 150 %, where the details
# window has the room to be drawn at its full scale.
SCREENS = [((1366, 768), 96), ((1366, 768), 144), ((1920, 1080), 144)]
# Controls whose text is fixed or known for a PC that is not enrolled: none may be cut.
COMPACT_TEXTS = ["title", "tagline", "compactStatus", "meshAgents", "counters", "lastRequest", "connect",
                 "openDetails"]
DETAILS_TEXTS = ["headerLabel", "transport", "serverLabel", "meshLabel", "pairingLabel", "roleLabel",
                 "workDirLabel", "backendLabel", "enrol", "start", "stop", "mock", "resumeProvider",
                 "startWithSystem", "codexOutsideGit", "historyLabel", "invite", "copyInvite", "removeClient",
                 "requireTrusted", "conversationsLabel", "newConversation", "askAgentLabel", "askFolderLabel", "ask",
                 "cancel", "reset", "logLabel", "identities", "conversationHeading", "ceilingLabel", "waitLabel",
                 "askModeLabel", "allow", "deny", "allowConversation"]
# The caption font's height at 96 DPI that CreateFont is asked for (dark_theme_windows.cpp).
APP_FONT_HEIGHT = 15
ID = None


def inside(inner, outer):
    return inner[0] >= outer[0] and inner[1] >= outer[1] and inner[2] <= outer[2] and inner[3] <= outer[3]


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


def close_to(value, want, slack):
    return abs(value - want) <= slack


class Screen:
    """One Wine desktop of one size and DPI, with korvane.exe's two windows open."""

    def __init__(self, d, exe, shots, dpi):
        self.d, self.exe, self.shots, self.dpi = d, exe, shots, dpi
        self.tag = f"{d.size[0]}x{d.size[1]}-{dpi}dpi"
        self.found = {}

    def text_fit(self, cls, name):
        need_w, need_h, have_w, have_h, font = (int(v) for v in self.d.probe("text-fit", cls, getattr(ID, name)).split())
        return need_w, need_h, have_w, have_h, font

    def window(self, cls):
        work = self.d.rect("work-area", cls)
        frame = self.d.rect("rect", cls)
        client = self.d.rect("client-rect", cls)
        dpi, awareness = (int(v) for v in self.d.probe("dpi", cls).split())
        print(f"     {self.tag} {cls}: frame {size(frame)} at {frame[:2]}, client {size(client)}, work area {work}, "
              f"window DPI {dpi}, awareness {awareness}", flush=True)
        # Printed, not checked: Wine 8 answers "per monitor" for every window, aware or not. The
        # manifest's test (resources_windows_test.cpp) and the sizes below show the awareness.
        check(dpi == self.dpi, f"{cls} has DPI {dpi} on a {self.dpi} DPI screen")
        check(inside(frame, work), f"{cls}'s frame {frame} is not inside the work area {work}")
        return frame, client

    def controls(self, cls, client):
        """The shown controls' rectangles by name: a pane the window hides may share their place."""
        shown = {int(line.split("\t")[0]) for line in self.d.probe("dump", cls).splitlines()
                 if line.split("\t")[4] == "1"}
        rects = {}
        for line in self.d.probe("rects", cls).splitlines():
            ident, rect = line.split("\t")
            if int(ident) in shown:
                rects[int(ident)] = parse_rect(rect)
        names = {value: name for name, value in vars(ID).items()}
        for ident, rect in rects.items():
            check(ident in names, f"{cls} has a control without an id at {rect}")
            check(rect[2] > rect[0] and rect[3] > rect[1], f"{names[ident]} is empty: {rect}")
            check(inside(rect, client), f"{names[ident]} {rect} is cut by {cls}'s client area {client}")
        placed = sorted(rects.items())
        for i, (a, ra) in enumerate(placed):
            for b, rb in placed[i + 1:]:
                check(not overlap(ra, rb), f"{names[a]} {ra} overlaps {names[b]} {rb}")
        return {names[i]: r for i, r in rects.items()}

    def texts_fit(self, cls, names):
        """Each control's font height, by name."""
        fonts = {}
        for name in names:
            need_w, need_h, have_w, have_h, font = self.text_fit(cls, name)
            fonts[name] = font
            check(need_w <= have_w and need_h <= have_h,
                  f"{name}'s text needs {need_w}x{need_h} but has {have_w}x{have_h} ({self.tag}): "
                  f"{self.d.probe('text', cls, getattr(ID, name))!r}")
        return fonts

    def run(self):
        (self.d.dir / "prefix/drive_c/korvane-dpi").mkdir(parents=True, exist_ok=True)
        self.d.start(self.exe, "-config", r"C:\korvane-dpi\config.json")
        self.d.probe("wait", COMPACT, 30000, timeout=60)
        self.d.probe("wait-text", COMPACT, ID.compactStatus, "Not enrolled", 30000, timeout=60)
        self.d.move(2, 2)
        self.d.screenshot(self.shots / f"compact-{self.tag}.png", self.d.rect("rect", COMPACT))
        frame, client = self.window(COMPACT)
        self.found["compact"] = size(client)
        self.controls(COMPACT, client)
        fonts = self.texts_fit(COMPACT, COMPACT_TEXTS)
        self.found["compact font"] = fonts["compactStatus"]
        self.found["title font"] = fonts["title"]

        self.d.probe("click", COMPACT, ID.openDetails)
        self.d.probe("wait", DETAILS, 20000, timeout=40)
        self.d.move(2, 2)
        # The whole screen: a window taller than the work area shows what the task bar hides.
        self.d.screenshot(self.shots / f"details-{self.tag}.png")
        frame, client = self.window(DETAILS)
        self.found["details"] = size(client)
        work = self.d.rect("work-area", DETAILS)
        rects = self.controls(DETAILS, client)
        for name in ("ask", "cancel"):
            check(inside(rects[name], work), f"{name} {rects[name]} is outside the work area {work}")
        print(f"     {self.tag} ask {rects['ask']}, cancel {rects['cancel']}", flush=True)
        fonts = set(self.texts_fit(DETAILS, DETAILS_TEXTS).values())
        check(len(fonts) == 1, f"the details window's labels have several font heights {fonts}")
        self.found["details font"] = fonts.pop()
        self.d.probe("command", COMPACT, ID.trayExit)
        self.d.probe("gone", COMPACT, 20000, timeout=40)
        print(f"     {self.tag}: {self.found}", flush=True)
        return self.found


def compare(found):
    """At 144 DPI the windows are 1.5 times their size at 96 where the screen has the room."""
    base = found[((1366, 768), 96)]
    check(close_to(base["compact font"], APP_FONT_HEIGHT, 1), f"the compact window's font at 96 DPI: {base}")
    for screen in (((1366, 768), 144), ((1920, 1080), 144)):
        high = found[screen]
        for what in ("compact",):
            for axis in (0, 1):
                check(close_to(high[what][axis], base[what][axis] * 1.5, 3),
                      f"{what} at {screen}: {high[what]}, at 96 DPI {base[what]}")
        for font in ("compact font", "title font"):
            check(close_to(high[font], base[font] * 1.5, 2), f"{font} at {screen}: {high}, at 96 DPI {base}")
    full = found[((1920, 1080), 144)]
    for axis in (0, 1):
        check(close_to(full["details"][axis], base["details"][axis] * 1.5, 3),
              f"details at 1920x1080, 144 DPI: {full['details']}, at 96 DPI {base['details']}")
    check(close_to(full["details font"], base["details font"] * 1.5, 2), f"details font at 1920x1080: {full}")


def main():
    global ID
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    exe, probe, ids_table, shots = sys.argv[1:]
    ID = control_ids(ids_table)
    shots = Path(shots)
    shutil.rmtree(shots, ignore_errors=True)
    shots.mkdir(parents=True)
    found, ok = {}, True
    for screen_size, dpi in SCREENS:
        try:
            with WineDesktop(probe, size=screen_size, dpi=dpi) as d:
                found[(screen_size, dpi)] = Screen(d, exe, shots, dpi).run()
            print(f"ok   {screen_size[0]}x{screen_size[1]} at {dpi} DPI", flush=True)
        except Exception:
            print(f"FAIL {screen_size[0]}x{screen_size[1]} at {dpi} DPI", flush=True)
            traceback.print_exc()
            ok = False
    if ok:
        try:
            compare(found)
            print("ok   144 DPI scales the windows by 1.5", flush=True)
        except Failure:
            traceback.print_exc()
            ok = False
    print(f"screenshots: {shots}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
