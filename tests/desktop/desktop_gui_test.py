#!/usr/bin/env python3
"""korvane.exe's desktop face under Wine + Xvfb, end to end.

A fresh Wine desktop (wine_desktop.py), the real korvane-relay on 127.0.0.1 with a new
mesh, and one korvane.exe that enrols as provider and as client through its own details
window, answers its own question in mock mode, and is driven with the real mouse (xdotool)
and read with korvane-probe.exe. A second korvane.exe with its own configuration is a
second PC that the first invites as a trusted client. Screenshots land in SHOTS for people
to look at.

usage: desktop_gui_test.py KORVANE_EXE PROBE_EXE RELAY_BIN CONTROL_IDS_PY SHOTS_DIR

CONTROL_IDS_PY is the build's table of control ids (made from src/desktop/control_id_list.hpp).
"""

import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import urllib.request
import sys
import tempfile
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_desktop import WineDesktop, center, check, control_ids, wait_for  # noqa: E402

COMPACT = "KorvaneCompactWindow"
DETAILS = "KorvaneDetailsWindow"
# Windows colours of the theme, as RGB.
ACCENT = (0x22, 0xD3, 0xEE)
BUTTON_FILL = (0x21, 0x2B, 0x3A)
# A laptop's screen: every click on the details window lands inside the work area.
DESKTOP = (1366, 768)
SAFETY_CODE = r"\d{4}( \d{4}){4}"
# How a home PC ends the answer of a question it could not stop to ask about.
CANNOT_ASK = "(ran read only: this agent cannot ask for approval)"
# The tray icon's callback message (WM_APP + 20, gui_windows.hpp) and the click on a balloon.
WM_TRAY = 0x8000 + 20
NIN_BALLOONUSERCLICK = 0x0400 + 5
# The controls' ids by their names in the code (ID.connect, ID.log, ...); main() loads them.
ID = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Skipped(Exception):
    """A step that cannot run against this build of the home PC; the run goes on without it."""


class Relay:
    """korvane-relay serving a fresh mesh on 127.0.0.1; bounded start, ended by pid."""

    def __init__(self, binary, folder):
        self.port = free_port()
        url = f"https://127.0.0.1:{self.port}"
        data = folder / "relay"
        self.log = open(folder / "relay.log", "wb")
        created = subprocess.run([binary, "mesh", "create", "--data", str(data), "--public-url", url],
                                 capture_output=True, text=True, timeout=60)
        if created.returncode != 0:
            raise RuntimeError("mesh create failed: " + created.stderr)
        self.bundle = re.search(r"^bundle:\s*(\S+)", created.stdout, re.M).group(1)
        self.home_bundle = re.search(r"^home bundle:\s*(\S+)", created.stdout, re.M).group(1)
        self.proc = subprocess.Popen([binary, "serve", "--data", str(data), "--addr", f"127.0.0.1:{self.port}",
                                      "--public-url", url, "--poll-wait", "2s"],
                                     stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0

        wait_for(listening, 20, 0.1, "the relay to listen")

    def features(self):
        """What the relay says it serves; its certificate is pinned by the PCs, not by this test."""
        unpinned = ssl.create_default_context()
        unpinned.check_hostname = False
        unpinned.verify_mode = ssl.CERT_NONE
        with urllib.request.urlopen(f"https://127.0.0.1:{self.port}/v1/relay", context=unpinned, timeout=10) as r:
            return json.load(r).get("features", [])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        self.log.close()


class Scenario:
    def __init__(self, d, exe, shots, folder, relay):
        self.d, self.exe, self.shots, self.folder, self.relay = d, exe, shots, folder, relay
        self.stderr_path = folder / "korvane.stderr"
        self.app = None

    # Small readers over the probe.
    def text(self, cls, cid):
        return self.d.probe("text", cls, cid)

    def wait_text(self, cls, cid, part, seconds=30):
        return self.d.probe("wait-text", cls, cid, part, seconds * 1000, timeout=seconds + 30)

    def enabled(self, cls, cid):
        return self.d.probe("enabled", cls, cid) == "1"

    def visible(self, cls):
        return self.d.probe("visible", cls) == "1"

    def conversations(self):
        out = self.d.probe("list", DETAILS, ID.conversations)
        return out.splitlines() if out else []

    def shown_conversation(self):
        return self.d.probe("combo", DETAILS, ID.conversations)

    def history(self):
        out = self.d.probe("list", DETAILS, ID.history)
        return out.splitlines() if out else []

    def log_text(self):
        return self.text(DETAILS, ID.log)

    def pixel(self, shot, x, y):
        out = subprocess.run(["convert", str(shot), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                              f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                             capture_output=True, text=True, timeout=30, check=True).stdout
        return tuple(int(v) for v in out.split(","))

    def button_fill(self, shot, cls, cid):
        left, top, _, _ = self.d.rect("rect", cls, cid)
        return self.pixel(shot, left + 4, top + 4)

    def menu(self):
        return [(i["text"], i["checked"]) for i in self.d.menu_items()]

    # The steps, in the order a person would take them.
    def start_unenrolled(self):
        (self.d.dir / "prefix/drive_c/work").mkdir(parents=True, exist_ok=True)
        self.app = self.d.start(self.exe, "-config", r"C:\korvane-test\config.json",
                                stderr=open(self.stderr_path, "wb"))
        self.d.probe("wait", COMPACT, 30000, timeout=60)
        status = self.wait_text(COMPACT, ID.compactStatus, "Not enrolled (open Details)")
        check(status.startswith("Not enrolled (open Details)"), f"status line {status!r}")
        check(self.text(COMPACT, ID.connect) == "Connect", "connect button text")
        check(not self.enabled(COMPACT, ID.connect), "connect button enabled without a provider identity")
        check(self.enabled(COMPACT, ID.openDetails), "details button disabled")
        check(self.text(COMPACT, ID.lastRequest) == "Last request: —", "last request line")
        wait_for(lambda: "tray icon added (right-click it for Open / Connect / Exit)" in
                 self.stderr_path.read_text(encoding="utf-8"), 10, 0.2, "the tray log line")
        self.d.rect("tray-rect")  # the icon is in the task bar
        self.d.move(5, 5)
        shot = self.d.screenshot(self.shots / "compact-not-enrolled.png", self.d.rect("rect", COMPACT))
        full = self.d.screenshot(self.folder / "full.png")
        check(self.button_fill(full, COMPACT, ID.connect) == BUTTON_FILL, "disabled connect button not in button fill")
        check(self.button_fill(full, COMPACT, ID.openDetails) == ACCENT, "details button not in the accent colour")
        return shot

    def tray_menu_without_identity_opens_details(self):
        # A right click anywhere in the window shows the tray menu.
        self.d.click_control(COMPACT, ID.meshAgents, button=3)
        items = self.menu()
        check(items == [("Open korvane", False), ("Connect (enrol in Details first)", False), ("Exit", False)],
              f"menu without identity {items}")
        self.d.choose_menu_item("Connect (enrol in Details first)")
        self.d.probe("wait", DETAILS, 20000, timeout=40)
        wait_for(lambda: "connect: enrol as provider first (Details > Enrol this PC)" in self.log_text(), 10, 0.3,
                 "the enrolment hint in the log")
        check("tray menu: Connect (enrol in Details first)" in self.log_text(), "tray menu log line")

    def details_form_defaults(self):
        check(self.text(DETAILS, ID.server) == "https://localhost:8788", "default server")
        check(self.text(DETAILS, ID.pairing) == "", "pairing field not empty")
        check(self.d.probe("combo", DETAILS, ID.role) == "Provider — home PC (runs agents)", "default role")
        check(self.d.probe("combo", DETAILS, ID.askAgent) == "home default", "default ask agent")
        check(self.text(DETAILS, ID.agents).startswith("Agents on this PC:  Claude Code not found"), "agents line")
        ident = self.text(DETAILS, ID.identities)
        check(ident == "Identities (korvane device tokens, masked):  provider not enrolled   ·   client not enrolled",
              f"identities {ident!r}")
        check(not self.enabled(DETAILS, ID.start) and not self.enabled(DETAILS, ID.stop), "provider buttons enabled")
        check(not self.enabled(DETAILS, ID.ask), "ask enabled without a client identity")

    def enrol_both(self):
        self.d.probe("set-text", DETAILS, ID.pairing, self.relay.home_bundle)
        self.d.probe("set-text", DETAILS, ID.workDir, r"C:\work")
        self.d.click_control(DETAILS, ID.enrol)
        self.wait_text(DETAILS, ID.identities, "provider device ")
        self.d.probe("set-text", DETAILS, ID.pairing, self.relay.bundle)
        self.d.probe("select", DETAILS, ID.role, 1)
        self.d.click_control(DETAILS, ID.enrol)
        ident = self.wait_text(DETAILS, ID.identities, "client device ")
        check("token " in ident and "••••" in ident, f"tokens not masked: {ident!r}")
        check(self.relay.bundle not in self.log_text() and self.relay.home_bundle not in self.log_text(),
              "bundle in the log")
        status = self.wait_text(COMPACT, ID.compactStatus, "○ Disconnected")
        check(status == "○ Disconnected   ·   Client: enrolled", f"compact status {status!r}")
        check(self.enabled(COMPACT, ID.connect), "connect disabled after enrolment")
        check(self.enabled(DETAILS, ID.start) and self.enabled(DETAILS, ID.ask), "start/ask still disabled")

    def start_mock_provider(self):
        self.d.click_control(DETAILS, ID.mock)  # the real check box
        check(self.d.probe("checked", DETAILS, ID.mock) == "1", "mock box not checked")
        self.d.click_control(DETAILS, ID.start)
        self.wait_text(DETAILS, ID.providerLine, "Provider: ● RUNNING")
        check(r"work folder: C:\work" in self.text(DETAILS, ID.providerLine), "work folder in the provider line")
        self.wait_text(COMPACT, ID.connect, "✓ Connected — Disconnect")
        self.wait_text(COMPACT, ID.compactStatus, "● Connected")
        check("provider started (mock=true" in self.log_text(), "mock start not logged")
        check(self.enabled(DETAILS, ID.stop) and not self.enabled(DETAILS, ID.start), "start/stop states while running")

    def ask_and_see_answer(self):
        self.d.probe("set-text", DETAILS, ID.prompt, "   \r\n  ")
        self.d.click_control(DETAILS, ID.ask)
        time.sleep(1)
        check(self.text(DETAILS, ID.answer) == "Answers appear here.", "a blank prompt was sent")

        self.d.probe("set-text", DETAILS, ID.prompt, "Hello from the details window")
        self.d.click_control(DETAILS, ID.ask)
        answer = self.wait_text(DETAILS, ID.answer, "[korvane mock] home agent received:", 60)
        check(answer == r'[korvane mock] home agent received: "Hello from the details window" (cwd=C:\work)',
              f"answer {answer!r}")
        wait_for(lambda: not self.enabled(DETAILS, ID.cancel), 10, 0.3, "cancel to be disabled once answered")
        wait_for(lambda: len(self.history()) == 2 and all("  done  " in l for l in self.history()), 20, 0.3,
                 "two finished records in the history")
        rows = self.history()
        # This PC is both ends: its provider may take the job before its client
        # has the relay's answer and counts it sent, so either may be newer.
        received = [i for i, r in enumerate(rows) if "RECEIVED" in r]
        check(len(received) == 1 and any("SENT" in r for r in rows), f"one sent and one received record: {rows}")
        self.d.probe("select", DETAILS, ID.history, received[0])
        record = wait_for(lambda: (t := self.text(DETAILS, ID.record)).startswith("{") and t, 10, 0.2, "record JSON")
        check(record.startswith('{\r\n  "at": "') and '\r\n  "direction": "received",\r\n' in record
              and record.endswith('\r\n}') and "\n" not in record.replace("\r\n", ""),
              f"record details {record!r}")
        counters = self.wait_text(COMPACT, ID.counters, "sent 1  ·  received 1")
        check("completed 2" in counters, f"compact counters {counters!r}")
        last = self.text(COMPACT, ID.lastRequest)
        # The newer of the two records, which either may be (see above).
        check(last.startswith(("Last: [claude] done — ", "Last: [home default] done — ")), f"last request line {last!r}")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-finished-request.png", self.d.rect("rect", DETAILS))

    def tray_menu_running_stops_provider(self):
        self.d.right_click_tray()
        items = self.menu()
        check(items == [("Open korvane", False), ("Connected   (sent 1 · received 1)", True), ("Exit", False)],
              f"menu while running {items}")
        menu_rect = self.d.rect("menu-rect")
        # The pointer on the first item, so that the icon's tooltip does not cover the menu.
        self.d.move(*center(self.d.rect("menu-item-rect", 0)))
        time.sleep(0.5)
        self.d.screenshot(self.shots / "tray-menu.png",
                          (menu_rect[0] - 60, menu_rect[1] - 10, DESKTOP[0], DESKTOP[1]))
        self.d.choose_menu_item("Connected   (sent 1 · received 1)")
        self.wait_text(COMPACT, ID.connect, "Connect")
        check(self.text(COMPACT, ID.connect) == "Connect", "tray item did not stop the provider")
        self.wait_text(DETAILS, ID.providerLine, "Provider: stopped")

    def connect_button_toggles(self):
        self.d.click_control(COMPACT, ID.connect)
        self.wait_text(COMPACT, ID.connect, "✓ Connected — Disconnect")
        wait_for(lambda: "provider started (mock=false" in self.log_text(), 10, 0.3, "a non-mock start")
        self.d.click_control(COMPACT, ID.connect)
        wait_for(lambda: self.text(COMPACT, ID.connect) == "Connect", 10, 0.3, "the provider to stop")

    def cancel_queued_question(self):
        # The provider is stopped, so the question stays queued until Cancel ends it, once the relay
        # has given up the poll the provider abandoned when it stopped (it would hand the job to it).
        time.sleep(2.5)
        check(self.text(DETAILS, ID.cancel) == "Cancel", "cancel button text")
        check(not self.enabled(DETAILS, ID.cancel), "cancel enabled with no question running")
        check(self.text(DETAILS, ID.prompt) == "Hello from the details window", "prompt changed")
        self.d.click_control(DETAILS, ID.ask)
        self.wait_text(DETAILS, ID.answer, "Waiting for the home PC")
        wait_for(lambda: self.enabled(DETAILS, ID.cancel), 20, 0.3, "cancel to be enabled once the job is queued")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-queued-question.png", self.d.rect("rect", DETAILS))
        self.d.click_control(DETAILS, ID.cancel)
        answer = self.wait_text(DETAILS, ID.answer, "Job failed: cancelled by the client", 30)
        check(answer == "Job failed: cancelled by the client\r\n", f"answer {answer!r}")
        wait_for(lambda: not self.enabled(DETAILS, ID.cancel), 10, 0.3, "cancel to be disabled once the job ended")
        check("client cancelled job " in self.log_text(), "cancel not logged")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-cancelled-question.png", self.d.rect("rect", DETAILS))

    def reset_stats(self):
        self.d.click_control(DETAILS, ID.reset)
        wait_for(lambda: not self.history(), 10, 0.3, "an empty history")
        self.wait_text(DETAILS, ID.requestCounters, "sent 0   ·   received 0")
        self.wait_text(COMPACT, ID.counters, "sent 0  ·  received 0")

    def hide_and_bring_back(self):
        # Closing the details window hides it; the compact window's button brings it back, form intact.
        self.d.probe("post", DETAILS, 0x10, 0, 0)
        wait_for(lambda: not self.visible(DETAILS), 10, 0.2, "the details window to hide")
        self.d.click_control(COMPACT, ID.openDetails)
        wait_for(lambda: self.visible(DETAILS), 10, 0.2, "the details window to come back")
        check(self.text(DETAILS, ID.prompt) == "Hello from the details window", "form lost its prompt")
        # The compact window: close and minimise hide it, tray clicks bring it back.
        self.d.probe("post", COMPACT, 0x10, 0, 0)
        wait_for(lambda: not self.visible(COMPACT), 10, 0.2, "the compact window to hide")
        check(self.app.poll() is None, "closing the window ended the program")
        self.d.click_tray()
        wait_for(lambda: self.visible(COMPACT), 10, 0.2, "a tray click to show the window")
        self.d.probe("post", COMPACT, 0x0112, 0xF020, 0)  # WM_SYSCOMMAND, SC_MINIMIZE
        wait_for(lambda: not self.visible(COMPACT), 10, 0.2, "minimising to hide the window")
        self.d.click_tray(double=True)
        wait_for(lambda: self.visible(COMPACT), 10, 0.2, "a double click to show the window")

    def first_question_made_a_conversation(self):
        # The first question started a conversation and the cancelled one was its follow-up.
        rows = self.conversations()
        check(len(rows) == 1 and rows[0].startswith("Hello from the details window  —  home default · "),
              f"conversation list {rows}")
        check(self.shown_conversation() == rows[0], "the asked conversation is not the one shown")
        heading = self.text(DETAILS, ID.conversationHeading)
        check(heading.startswith("Hello from the details window   ·   home default   ·   home work folder   ·   2 turns"),
              f"heading {heading!r}")
        thread = self.text(DETAILS, ID.thread)
        check(re.search(r"^Turn 1  ·  \d\d:\d\d:\d\d  ·  done  ·  \d+ in / \d+ out tokens \(estimated\)\r\n"
                        r"You: Hello from the details window\r\nHome PC: \[korvane mock\] home agent received: ", thread)
              and "\r\n\r\nTurn 2  ·  " in thread and "Home PC: failed: cancelled by the client" in thread,
              f"thread {thread!r}")
        check(not self.enabled(DETAILS, ID.askAgent) and not self.enabled(DETAILS, ID.askFolder),
              "the agent and folder fields apply to a follow-up")

    def new_conversation_and_follow_up(self):
        # The compact window, brought back by the tray, lies over the list's corner.
        self.d.probe("activate", DETAILS)
        self.d.click_control(DETAILS, ID.newConversation)
        wait_for(lambda: self.shown_conversation() == "", 10, 0.2, "the list's selection to clear")
        check(self.text(DETAILS, ID.conversationHeading).startswith("New conversation: "), "heading of a new one")
        check(self.text(DETAILS, ID.thread).startswith("Ask a question below to start a conversation."), "thread hint")
        check(self.enabled(DETAILS, ID.askAgent) and self.enabled(DETAILS, ID.askFolder), "new-conversation fields")
        self.d.click_control(DETAILS, ID.start)  # the mock box is still checked
        self.wait_text(DETAILS, ID.providerLine, "Provider: ● RUNNING")

        self.d.probe("set-text", DETAILS, ID.prompt, "What is in the work folder?")
        self.d.click_control(DETAILS, ID.ask)
        answer = self.wait_text(DETAILS, ID.answer, '"What is in the work folder?"', 60)
        check(answer == r'[korvane mock] home agent received: "What is in the work folder?" (cwd=C:\work)',
              f"answer {answer!r}")
        wait_for(lambda: len(self.conversations()) == 2, 10, 0.2, "the new conversation in the list")
        rows = self.conversations()
        check(rows[0].startswith("What is in the work folder?  —  home default · ")
              and rows[1].startswith("Hello from the details window  —  "), f"newest not on top: {rows}")
        wait_for(lambda: self.shown_conversation() == rows[0], 10, 0.2, "the new conversation to be shown")
        self.wait_text(DETAILS, ID.conversationHeading, "1 turn   ·   session kept")

        self.d.probe("set-text", DETAILS, ID.prompt, "And what did you say before?")
        wait_for(lambda: self.enabled(DETAILS, ID.ask), 10, 0.2, "ask to be enabled for the follow-up")
        self.d.click_control(DETAILS, ID.ask)
        answer = self.wait_text(DETAILS, ID.answer, "(turn 2 of session mock-", 60)
        check(re.fullmatch(r'\[korvane mock\] home agent received: "And what did you say before\?" '
                           r'\(cwd=C:\\work\) \(turn 2 of session mock-[0-9a-f]{16}\)', answer), f"answer {answer!r}")
        self.wait_text(DETAILS, ID.conversationHeading, "2 turns   ·   session kept")
        thread = self.wait_text(DETAILS, ID.thread, "(turn 2 of session mock-")
        check("You: What is in the work folder?\r\n" in thread and "\r\n\r\nTurn 2  ·  " in thread
              and "You: And what did you say before?\r\n" in thread, f"thread {thread!r}")
        check(len(self.conversations()) == 2, "a follow-up made a conversation of its own")

    def select_conversations(self):
        rows = self.conversations()
        self.d.probe("select", DETAILS, ID.conversations, 1)
        self.wait_text(DETAILS, ID.conversationHeading, "Hello from the details window   ·   ")
        check("You: What is in the work folder?" not in self.text(DETAILS, ID.thread), "the other thread shown")
        # A real click on the newest one brings back both of its turns.
        left, top, right, _ = self.d.rect("rect", DETAILS, ID.conversations)
        self.d.click(left + (right - left) // 2, top + 8)
        self.wait_text(DETAILS, ID.conversationHeading, "What is in the work folder?   ·   ")
        check(self.shown_conversation() == rows[0], "the clicked conversation is not selected")
        thread = self.text(DETAILS, ID.thread)
        check(thread.count("\r\nYou: ") == 2 and "(turn 2 of session mock-" in thread, f"thread {thread!r}")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-conversation-thread.png", self.d.rect("rect", DETAILS))

    def resized_window_gives_the_thread_room(self):
        before = self.d.rect("rect", DETAILS, ID.thread)
        self.d.probe("post", DETAILS, 0x0112, 0xF030, 0)  # WM_SYSCOMMAND, SC_MAXIMIZE
        wait_for(lambda: self.d.rect("rect", DETAILS, ID.thread) != before, 10, 0.2, "the thread to grow")
        after = self.d.rect("rect", DETAILS, ID.thread)
        log = self.d.rect("rect", DETAILS, ID.log)
        window = self.d.rect("rect", DETAILS)
        check(after[2] - after[0] > before[2] - before[0] and after[3] - after[1] >= before[3] - before[1],
              f"thread {before} -> {after}")
        check(log[2] <= window[2] and log[3] <= window[3] and log[1] > after[3], f"log {log} in {window}")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-conversation-maximised.png", window)
        self.d.probe("post", DETAILS, 0x0112, 0xF120, 0)  # SC_RESTORE
        wait_for(lambda: self.d.rect("rect", DETAILS, ID.thread) == before, 10, 0.2, "the thread to shrink back")

    # Trust: this PC invites a second korvane.exe, the two show the same codes, and removal refuses it.
    def pid_of(self, cls, other_than=None):
        for line in self.d.probe("windows").splitlines():
            _, name, pid, _ = line.split("\t", 3)
            if name == cls and pid != other_than:
                return pid
        return None

    def trust_invite_a_client(self):
        self.home_pid = self.pid_of(DETAILS)
        check(self.wait_text(DETAILS, ID.clientsState, "clients") == "clients not verified", "clients state")
        home = self.text(DETAILS, ID.homeCode)
        check(re.fullmatch("Safety code of this home PC: " + SAFETY_CODE, home), f"home code line {home!r}")
        self.home_code = home.split(": ", 1)[1]
        pinned = self.text(DETAILS, ID.pinnedHome)
        check(pinned.startswith("Home PC not pinned: "), f"a client enrolled with the bundle shows {pinned!r}")
        check(self.text(DETAILS, ID.inviteText) == "" and not self.enabled(DETAILS, ID.copyInvite), "copy before an invite")
        check(not self.enabled(DETAILS, ID.removeClient), "remove with nobody to remove")

        # The setting, both ways, with the page's words.
        check(self.text(DETAILS, ID.requireTrusted) == "Require trusted clients", "setting's text")
        self.d.click_control(DETAILS, ID.requireTrusted)
        wait_for(lambda: "only jobs of trusted clients run from now on" in self.log_text(), 10, 0.3, "the setting on")
        check(self.d.probe("checked", DETAILS, ID.requireTrusted) == "1", "setting not checked")
        self.d.click_control(DETAILS, ID.requireTrusted)
        wait_for(lambda: "jobs of unverified clients run until the first invite is used" in self.log_text(), 10, 0.3,
                 "the setting off")
        check(self.d.probe("checked", DETAILS, ID.requireTrusted) == "0", "setting still checked")

        check(self.text(DETAILS, ID.invite) == "Invite a client", "invite button text")
        self.d.click_control(DETAILS, ID.invite)
        self.invite = self.wait_text(DETAILS, ID.inviteText, "korvane2.")
        check(re.fullmatch(r"korvane2\.[A-Za-z0-9_-]+", self.invite), f"invite {self.invite!r}")
        check(self.relay.bundle not in self.log_text() and self.invite not in self.log_text(), "invite in the log")
        wait_for(lambda: self.enabled(DETAILS, ID.copyInvite), 10, 0.2, "copy to be enabled")
        self.d.move(5, 5)
        # The relay serves the web client: the link for a phone and its code,
        # read off the screen by a real decoder.
        check("web-client" in self.relay.features(), "the relay lists no web client")
        link = self.wait_text(DETAILS, ID.inviteLink, "#invite=")
        check(link == f"https://127.0.0.1:{self.relay.port}/app/#invite={self.invite}", f"link {link!r}")
        code = self.d.screenshot(self.shots / "details-trust-invite-code.png", self.d.rect("rect", DETAILS, ID.inviteQr))
        read = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", str(code)],
                              capture_output=True, text=True, timeout=30)
        check(read.returncode == 0 and read.stdout.rstrip("\n") == link, f"the code reads {read.stdout!r}")
        self.d.screenshot(self.shots / "details-trust-invite.png", self.d.rect("rect", DETAILS))

    def trust_enrol_second_pc(self):
        (self.d.dir / "prefix/drive_c/korvane-client").mkdir(parents=True, exist_ok=True)
        self.client_stderr = self.folder / "korvane-client.stderr"
        self.client = self.d.start(self.exe, "-config", r"C:\korvane-client\config.json",
                                   stderr=open(self.client_stderr, "wb"))
        pid = wait_for(lambda: self.pid_of(COMPACT, other_than=self.home_pid), 60, 0.5, "the second PC's window")
        self.c_compact, self.c_details = f"{COMPACT}@{pid}", f"{DETAILS}@{pid}"
        self.home_details = f"{DETAILS}@{self.home_pid}"
        self.wait_text(self.c_compact, ID.compactStatus, "Not enrolled (open Details)")
        self.d.probe("activate", self.c_compact)
        self.d.click_control(self.c_compact, ID.openDetails)
        self.d.probe("wait", self.c_details, 20000, timeout=40)
        check(self.text(self.c_details, ID.pinnedHome) == "" and not self.enabled(self.c_details, ID.invite),
              "trust section of a PC enrolled as nothing")

        # Copied on the home PC, pasted into the second PC's pairing field: what a person does.
        self.d.probe("activate", self.home_details)
        self.d.click_control(self.home_details, ID.copyInvite)
        self.d.probe("activate", self.c_details)
        self.d.click_control(self.c_details, ID.pairing)
        self.d.key("ctrl+v")
        wait_for(lambda: self.text(self.c_details, ID.pairing) == self.invite, 10, 0.2, "the pasted invite")
        self.d.probe("select", self.c_details, ID.role, 1)
        self.d.click_control(self.c_details, ID.enrol)
        self.wait_text(self.c_details, ID.identities, "client device ", 60)
        pinned = self.wait_text(self.c_details, ID.pinnedHome, "confirmed", 60)
        found = re.fullmatch(f"Home PC code: ({SAFETY_CODE})  ·  confirmed  ·  this PC's code: ({SAFETY_CODE})", pinned)
        check(found, f"pinned line {pinned!r}")
        check(found.group(1) == self.home_code, f"pinned code {found.group(1)} is not the home PC's {self.home_code}")
        self.client_code = found.group(3)
        check(self.client_code != self.home_code, "the two PCs show one code")
        check("provider not enrolled" in self.text(self.c_details, ID.identities), "the invite enrolled a provider")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-trust-pinned.png", self.d.rect("rect", self.c_details))

    def trust_home_lists_the_client(self):
        self.wait_text(self.home_details, ID.clientsState, "clients verified")
        # The invite is used: its code goes and the request history is back in its place.
        wait_for(lambda: self.d.probe("visible", self.home_details, ID.inviteQr) == "0", 10, 0.3, "the code to go")
        check(self.d.probe("visible", self.home_details, ID.history) == "1", "the history after the invite")
        rows = self.d.probe("list", self.home_details, ID.trustedClients).splitlines()
        check(len(rows) == 1 and re.fullmatch(re.escape(self.client_code) + r' · ".+" · added \d{4}-\d\d-\d\d',
                                              rows[0]), f"trusted clients {rows}")
        check("the home PC confirmed this client" in self.text(self.c_details, ID.log), "the client's log")
        check(not self.enabled(self.home_details, ID.removeClient), "remove without a selection")
        self.d.probe("activate", self.home_details)
        left, top, right, _ = self.d.rect("rect", self.home_details, ID.trustedClients)
        self.d.click(left + (right - left) // 2, top + 8)
        wait_for(lambda: self.enabled(self.home_details, ID.removeClient), 10, 0.2, "remove to be enabled")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-trust-clients.png", self.d.rect("rect", self.home_details))

    def stop_home_provider_for_a_question(self):
        """Stops the home PC's provider, so that a question waits until it starts again."""
        self.d.probe("activate", self.home_details)
        self.d.click_control(self.home_details, ID.stop)
        self.wait_text(self.home_details, ID.providerLine, "Provider: stopped")
        time.sleep(2.5)  # the relay gives up the poll the stopped provider abandoned

    def start_home_provider(self):
        self.d.probe("activate", self.home_details)
        self.d.click_control(self.home_details, ID.start)  # the mock box is still checked
        self.wait_text(self.home_details, ID.providerLine, "Provider: ● RUNNING")

    def balloon_then_click(self, shot, seconds):
        """Waits for the second PC's balloon, pictures it, clicks it and sees the second PC's
        details window come to the front; the balloon's text."""
        rect, text = self.d.probe("balloon", seconds * 1000, timeout=seconds + 30).split("\t", 1)
        balloon = tuple(int(v) for v in rect.split())
        self.d.move(5, 5)
        self.d.screenshot(self.shots / shot, (max(0, balloon[0] - 20), max(0, balloon[1] - 20), DESKTOP[0], DESKTOP[1]))
        self.d.click(*center(balloon))
        # Wine 8's notification area closes a clicked balloon without telling its icon's
        # window (nor of a balloon shown or timed out): the notification Windows sends is
        # posted here, to the second PC's window as its icon's callback message.
        self.d.probe("post", self.c_compact, WM_TRAY, 0, NIN_BALLOONUSERCLICK)
        wait_for(lambda: self.d.probe("foreground") == self.c_details, 10, 0.2, "the second PC's details in front")
        return text

    def answer_balloon_on_the_second_pc(self):
        # A read-only question of the second PC, answered while both its windows are hidden.
        self.stop_home_provider_for_a_question()
        self.d.probe("activate", self.c_details)
        self.d.probe("select", self.c_details, ID.askMode, 0)
        check(self.d.probe("combo", self.c_details, ID.askMode) == "read only", "the mode chosen")
        self.d.probe("set-text", self.c_details, ID.prompt, "Just look, please")
        self.d.click_control(self.c_details, ID.ask)
        self.wait_text(self.c_details, ID.answer, "Waiting for the home PC")
        for cls in (self.c_details, self.c_compact):
            self.d.probe("post", cls, 0x10, 0, 0)  # WM_CLOSE hides it
            wait_for(lambda: not self.visible(cls), 10, 0.2, f"{cls} to hide")
        self.start_home_provider()
        text = self.balloon_then_click("answer-balloon.png", 60)
        check(text == "Just look, please", f"balloon text {text!r}")
        self.wait_text(self.c_details, ID.conversationHeading, "Just look, please   ·   ", 10)
        check('"Just look, please"' in self.text(self.c_details, ID.thread), "the thread of the balloon's conversation")

    def approval_from_the_second_pc(self):
        # The trusted second PC asks in "ask me" (a new conversation's mode): the mock asks to
        # write a file and waits. The home PC's provider starts only once the question waits
        # and the home PC's window is in front, so the request reaches a second PC in the back.
        self.stop_home_provider_for_a_question()
        self.d.probe("activate", self.c_details)
        self.d.click_control(self.c_details, ID.newConversation)
        check(self.d.probe("combo", self.c_details, ID.askMode) == "ask me", "a new conversation's mode")
        self.d.probe("set-text", self.c_details, ID.prompt, "Please write a note")
        self.d.click_control(self.c_details, ID.ask)
        self.wait_text(self.c_details, ID.answer, "Waiting for the home PC")
        self.start_home_provider()

        def waiting():
            answer = self.text(self.c_details, ID.answer)
            check(CANNOT_ASK not in answer, f"the home PC ran the question read only: {answer!r}")
            check("[korvane mock] did not write" not in answer, f"answered without asking: {answer!r}")
            return self.text(self.c_compact, ID.approvalsWaiting)

        line = wait_for(waiting, 60, 0.3, "the second PC's approvals line")
        check(line == "1 approval waiting", f"the second PC's approvals line {line!r}")
        check(self.text(COMPACT + "@" + self.home_pid, ID.approvalsWaiting) == "", "the home PC's own line")
        text = self.balloon_then_click("approval-balloon.png", 20)
        check(text.startswith("the agent wants to change ") and "mock-note.txt" in text, f"balloon text {text!r}")
        heading = self.wait_text(self.c_details, ID.approvalHeading, "Request 1 of 1", 20)
        check(heading.startswith("Request 1 of 1  ·  the agent wants to change ") and "mock-note.txt" in heading
              and '  ·  in "Please write a note"' in heading and heading.endswith(" if unanswered"), f"heading {heading!r}")
        body = self.text(self.c_details, ID.approvalBody)
        check("mock-note.txt" in body and "\r\n" in body, f"the request's body {body!r}")
        for cid in (ID.approvalBody, ID.allow, ID.deny, ID.allowConversation):
            check(self.d.probe("visible", self.c_details, cid) == "1", f"card control {cid} hidden")
        for cid in (ID.thread, ID.conversations):
            check(self.d.probe("visible", self.c_details, cid) == "0", f"control {cid} shown beside the card")
        check(self.enabled(self.c_details, ID.allow) and not self.enabled(self.c_details, ID.nextApproval),
              "the card's buttons")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-approval-card.png", self.d.rect("rect", self.c_details))

        self.d.click_control(self.c_details, ID.allow)
        answer = self.wait_text(self.c_details, ID.answer, "[korvane mock] wrote mock-note.txt in ", 60)
        check(answer.startswith('[korvane mock] home agent received: "Please write a note" (cwd=C:\\work)\r\n'),
              f"answer {answer!r}")
        check((self.d.dir / "prefix/drive_c/work/mock-note.txt").exists(), "the allowed file was not written")
        wait_for(lambda: re.search(r"job \S+: allowed by .*mock-note\.txt", self.text(self.home_details, ID.log)), 10, 0.3,
                 "the decision in the home PC's log")
        wait_for(lambda: re.search(r"job \S+ signed by trusted client ", self.text(self.home_details, ID.log)), 10, 0.3,
                 "the signed job in the home PC's log")
        wait_for(lambda: self.d.probe("visible", self.c_details, ID.thread) == "1", 10, 0.2, "the thread back")
        check(self.text(self.c_compact, ID.approvalsWaiting) == "", "the approvals line after the decision")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-approval-allowed.png", self.d.rect("rect", self.c_details))

    def trust_client_asks_then_is_removed(self):
        self.d.probe("activate", self.home_details)
        self.d.click_control(self.home_details, ID.removeClient)
        wait_for(lambda: self.d.probe("list", self.home_details, ID.trustedClients) == "", 10, 0.2, "an empty list")
        self.wait_text(self.home_details, ID.clientsState, "clients not verified")
        check(" removed; its jobs are refused from now on" in self.text(self.home_details, ID.log), "removal log line")

        self.d.probe("activate", self.c_details)
        wait_for(lambda: self.enabled(self.c_details, ID.ask), 20, 0.3, "ask to be enabled for the next question")
        self.d.probe("set-text", self.c_details, ID.prompt, "Still trusted?")
        self.d.click_control(self.c_details, ID.ask)
        answer = self.wait_text(self.c_details, ID.answer, "Job failed: ", 60)
        check(answer == "Job failed: job not signed by a trusted client\r\n", f"answer {answer!r}")
        wait_for(lambda: re.search(r"refused: job not signed by a trusted client \(.*\); nothing runs",
                                   self.text(self.home_details, ID.log)), 10, 0.3, "the refusal in the home PC's log")

        self.d.probe("command", self.c_compact, ID.trayExit)
        code = self.client.wait(20)
        check(code == 0, f"the second PC's exit status {code}")

    def home_presence_online_then_offline(self):
        # The provider of the last step still runs (mock): this PC's own home PC polls.
        line = self.wait_text(COMPACT, ID.homePresence, "home PC online", 30)
        check(line == "home PC online", f"compact home line {line!r}")
        check(self.text(DETAILS, ID.detailsHome) == "home PC online", "details home line")
        self.d.probe("activate", COMPACT)
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "compact-home-online.png", self.d.rect("rect", COMPACT))
        self.d.probe("activate", DETAILS)
        self.d.click_control(DETAILS, ID.stop)
        self.wait_text(DETAILS, ID.providerLine, "Provider: stopped")
        # 30 s after the last poll, and refreshed every 10 s.
        line = self.wait_text(COMPACT, ID.homePresence, "home PC offline since ", 60)
        check(re.fullmatch(r"home PC offline since \d\d:\d\d", line), f"compact home line {line!r}")
        # A question now is queued, and the faces say it waits for the home PC.
        time.sleep(2.5)  # the relay gives up the poll the stopped provider abandoned
        self.d.click_control(DETAILS, ID.newConversation)
        self.d.probe("set-text", DETAILS, ID.prompt, "Are you back?")
        self.d.click_control(DETAILS, ID.ask)
        self.wait_text(COMPACT, ID.lastRequest, "] queued: it will run when the home PC is back", 30)
        self.wait_text(DETAILS, ID.thread, "Home PC: queued: it will run when the home PC is back (home PC offline since ")
        self.d.probe("activate", COMPACT)
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "compact-home-offline.png", self.d.rect("rect", COMPACT))

    def run_value(self):
        done = subprocess.run(["wine", "reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run",
                               "/v", "korvane"], env=self.d.env, capture_output=True, timeout=60)
        out = done.stdout.decode("utf-8", errors="replace")
        found = re.search(r"korvane\s+REG_SZ\s+(.*?)\r?$", out, re.M)
        return found.group(1) if done.returncode == 0 and found else None

    def codex_outside_git_box(self):
        self.d.probe("activate", DETAILS)
        config = self.d.dir / "prefix/drive_c/korvane-test/config.json"

        def stored():
            return json.loads(config.read_text(encoding="utf-8")).get("codex_outside_git", False)

        check(self.d.probe("checked", DETAILS, ID.codexOutsideGit) == "0", "codex outside git on by default")
        check(not stored(), "codex outside git stored on by default")
        self.d.click_control(DETAILS, ID.codexOutsideGit)
        wait_for(stored, 10, 0.3, "the setting in the configuration")
        check(self.d.probe("checked", DETAILS, ID.codexOutsideGit) == "1", "codex outside git box")
        check("codex may now work in folders that are not git repositories" in self.log_text(), "the setting's log line")
        text = self.text(DETAILS, ID.codexOutsideGit)
        check(text == "Let codex work in folders that are not git repositories", f"label {text!r}")
        # The text starts right of the box: its width and gap are 16 pixels at 96 DPI.
        need_w, need_h, have_w, have_h, _ = (int(v) for v in self.d.probe("text-fit", DETAILS,
                                                                             ID.codexOutsideGit).split())
        check(need_w + 16 <= have_w and need_h <= have_h, f"the label needs {need_w}x{need_h}, has {have_w}x{have_h}")
        self.d.move(5, 5)
        self.d.screenshot(self.shots / "details-settings.png", self.d.rect("rect", DETAILS))

    def home_approval_settings(self):
        self.d.probe("activate", DETAILS)
        config = self.d.dir / "prefix/drive_c/korvane-test/config.json"

        def stored():
            cfg = json.loads(config.read_text(encoding="utf-8"))
            return cfg.get("mode_ceiling"), cfg.get("approval_timeout_minutes")

        check(self.text(DETAILS, ID.ceilingLabel) == "the most a remote question may do here", "ceiling label")
        check(self.d.probe("combo", DETAILS, ID.ceilingChoice) == "edits allowed", "default ceiling")
        check(self.d.probe("combo", DETAILS, ID.waitChoice) == "10 minutes", "default waiting time")
        check(self.d.probe("list", DETAILS, ID.ceilingChoice).splitlines()
              == ["read only", "ask me", "edits allowed", "full auto"], "ceiling choices")
        self.d.probe("select", DETAILS, ID.ceilingChoice, 3)
        wait_for(lambda: stored()[0] == "full-auto", 10, 0.3, "the ceiling in the configuration")
        check('the most a remote question may do here is now "full auto"' in self.log_text(), "the ceiling's log line")
        waits = self.d.probe("list", DETAILS, ID.waitChoice).splitlines()
        self.d.probe("select", DETAILS, ID.waitChoice, waits.index("5 minutes"))
        wait_for(lambda: stored() == ("full-auto", 5), 10, 0.3, "the waiting time in the configuration")
        check("a request of the agent's now waits 5 minutes for its decision" in self.log_text(), "the time's log line")
        # Back to what the rest of the run expects: a remote question asks before it changes anything.
        self.d.probe("select", DETAILS, ID.ceilingChoice, 2)
        wait_for(lambda: stored()[0] == "edits", 10, 0.3, "the ceiling back at edits")
        check(self.d.probe("combo", DETAILS, ID.ceilingChoice) == "edits allowed", "the ceiling shown")
        check(self.d.probe("combo", DETAILS, ID.waitChoice) == "5 minutes", "the waiting time shown")

    def start_with_system_and_resume(self):
        self.d.probe("activate", DETAILS)
        check(self.d.probe("checked", DETAILS, ID.resumeProvider) == "0", "resume provider on by default")
        check(self.d.probe("checked", DETAILS, ID.startWithSystem) == "0", "start with the system on by default")
        check(self.run_value() is None, "a Run value before the user asked for one")
        self.d.click_control(DETAILS, ID.resumeProvider)
        wait_for(lambda: "the provider will start when korvane starts" in self.log_text(), 10, 0.3,
                 "the resume setting in the log")
        self.d.click_control(DETAILS, ID.startWithSystem)
        # The quoted path of the running .exe, started hidden in the tray, with its configuration.
        exe = "Z:" + str(Path(self.exe).resolve()).replace("/", "\\")
        want = f'"{exe}" -tray -config C:\\korvane-test\\config.json'
        value = wait_for(self.run_value, 20, 0.5, "the Run value")
        check(value == want, f"Run value {value!r}, want {want!r}")
        check(self.d.probe("checked", DETAILS, ID.startWithSystem) == "1", "start-with-the-system box")
        self.d.click_control(DETAILS, ID.startWithSystem)
        wait_for(lambda: self.run_value() is None, 20, 0.5, "the Run value to go")
        wait_for(lambda: self.d.probe("checked", DETAILS, ID.startWithSystem) == "0", 10, 0.3, "the box to clear")
        self.d.click_control(DETAILS, ID.startWithSystem)
        wait_for(lambda: self.run_value() == want, 20, 0.5, "the Run value again")

        # Exit and start again with the Run value's command line, as log-on does.
        self.exit_from_tray()
        self.stderr_path = self.folder / "korvane-restarted.stderr"
        self.app = self.d.start(self.exe, "-tray", "-config", r"C:\korvane-test\config.json",
                                stderr=open(self.stderr_path, "wb"))
        self.d.probe("wait", COMPACT, 30000, timeout=60)
        self.d.rect("tray-rect")
        check(not self.visible(COMPACT), "the window shows although started in the tray")
        wait_for(lambda: "starting the provider: resume provider at start is on (mode as last run: mock=true)"
                 in self.stderr_path.read_text(encoding="utf-8"), 20, 0.3, "the resumed provider in the log")
        # Nobody clicks: the question asked while the home PC was away is answered.
        wait_for(lambda: re.search(r"job \S+ done \(", self.stderr_path.read_text(encoding="utf-8")), 60, 0.5,
                 "the queued question to be answered")
        self.d.click_tray()
        wait_for(lambda: self.visible(COMPACT), 10, 0.2, "a tray click to show the window")
        self.wait_text(COMPACT, ID.compactStatus, "● Connected")
        self.wait_text(COMPACT, ID.homePresence, "home PC online", 30)
        self.d.click_control(COMPACT, ID.openDetails)
        self.d.probe("wait", DETAILS, 20000, timeout=40)
        check(self.d.probe("checked", DETAILS, ID.resumeProvider) == "1", "resume box after the restart")
        check(self.d.probe("checked", DETAILS, ID.startWithSystem) == "1", "start-with-the-system box after the restart")
        check(self.d.probe("checked", DETAILS, ID.codexOutsideGit) == "1", "codex outside git box after the restart")
        self.d.click_control(DETAILS, ID.startWithSystem)
        wait_for(lambda: self.run_value() is None, 20, 0.5, "the Run value to go at the end")

    def exit_from_tray(self):
        self.d.right_click_tray()
        self.d.choose_menu_item("Exit")
        began = time.monotonic()
        code = self.app.wait(20)
        print(f"     exited after {time.monotonic() - began:.1f} s", flush=True)
        check(code == 0, f"exit status {code}")

    def run(self):
        # KORVANE_DESKTOP_TRACE=1 prints how long every probe call and mouse action takes.
        if os.environ.get("KORVANE_DESKTOP_TRACE"):
            for name in ("probe", "click", "menu_items", "screenshot", "move"):
                def traced(*a, _f=getattr(self.d, name), _n=name, **k):
                    began = time.monotonic()
                    try:
                        return _f(*a, **k)
                    finally:
                        print(f"     {_n}{a[:3]}: {time.monotonic() - began:.1f} s", flush=True)
                setattr(self.d, name, traced)
        steps = [self.start_unenrolled, self.tray_menu_without_identity_opens_details, self.details_form_defaults,
                 self.enrol_both, self.start_mock_provider, self.ask_and_see_answer,
                 self.tray_menu_running_stops_provider, self.connect_button_toggles, self.cancel_queued_question, self.reset_stats,
                 self.hide_and_bring_back, self.first_question_made_a_conversation,
                 self.new_conversation_and_follow_up, self.select_conversations,
                 self.resized_window_gives_the_thread_room, self.trust_invite_a_client, self.trust_enrol_second_pc,
                 self.trust_home_lists_the_client, self.answer_balloon_on_the_second_pc,
                 self.approval_from_the_second_pc,
                 self.trust_client_asks_then_is_removed,
                 self.home_presence_online_then_offline,
                 self.codex_outside_git_box, self.home_approval_settings, self.start_with_system_and_resume,
                 self.exit_from_tray]
        for step in steps:
            began = time.monotonic()
            try:
                step()
            except Skipped as why:
                print(f"SKIP {step.__name__}: {why}", flush=True)
                continue
            except Exception:
                try:
                    self.d.screenshot(self.shots / f"FAILED-{step.__name__}.png")
                except Exception:
                    pass
                print(f"FAIL {step.__name__}", flush=True)
                traceback.print_exc()
                for path in (self.stderr_path, getattr(self, "client_stderr", None)):
                    if path and path.exists():
                        print(f"--- {path.name} ---\n" + path.read_text(encoding="utf-8", errors="replace"))
                return False
            print(f"ok   {step.__name__} ({time.monotonic() - began:.1f} s)", flush=True)
        return True


def main():
    global ID
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    exe, probe, relay_bin, ids_table, shots = sys.argv[1:]
    ID = control_ids(ids_table)
    if not Path(relay_bin).exists():
        print(f"{relay_bin} is missing: the desktop test needs the linux build's korvane-relay "
              "(cmake --build --preset linux --target korvane-relay)", file=sys.stderr)
        return 1
    shots = Path(shots)
    shutil.rmtree(shots, ignore_errors=True)
    shots.mkdir(parents=True)
    folder = Path(tempfile.mkdtemp(prefix="korvane-desktop-test-"))
    relay = None
    try:
        relay = Relay(relay_bin, folder)
        with WineDesktop(probe, size=DESKTOP) as d:
            print(f"desktop up: {d.timings}", flush=True)
            ok = Scenario(d, exe, shots, folder, relay).run()
    finally:
        if relay:
            relay.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"screenshots: {shots}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
