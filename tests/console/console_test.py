#!/usr/bin/env python3
"""The real program on a bare text console in a virtual machine.

Each display (bochs-display, virtio-gpu, cirrus-vga, vkms) gets one boot,
and its cases run in it one after another: the program is started on tty1
from the guest's shell, its pictures are read with QMP's screendump (vkms's
in the guest, from the buffer scanned out) and compared on every pixel,
keys and the left button are pressed on the guest's PS/2 keyboard and mouse
(or a virtio keyboard plugged in meanwhile), and the VT's modes are read
with its own ioctls.
"""

import hashlib
import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_vm as vm  # noqa: E402

PROGRAM = os.environ.get("TFTPATTERN_BINARY", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "../../build/tftpattern"))
# The guest runs a copy of its own, which a user other than root can run
# wherever the build is (a build under /root is not theirs to reach).
PROGRAM_IN_GUEST = "/tmp/tftpattern-under-test"
VT_STATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vt_state.py")
SCANOUT_PICTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scanout_picture.py")
FIRST_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "first_key.py")
PLUGGED_KEYBOARD = "QEMU Virtio Keyboard"
KEY_1, KEY_2 = 2, 3  # evdev codes
PATIENCE = 20  # seconds; many times what a loaded machine needs
# The sanitizers' settings the test was given reach the program in the guest.
PROGRAM_ENVIRONMENT = " ".join(
    "%s=%s" % (name, os.environ[name]) for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
    if name in os.environ)
PROGRAM_COMMAND = ("env " + PROGRAM_ENVIRONMENT + " " if PROGRAM_ENVIRONMENT else "") + \
    PROGRAM_IN_GUEST

BLACK, RED, GREEN, BLUE, WHITE = (0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
START_PATTERN = ("checkerboard", WHITE, 0)
# Modifier (or None), digit, picture: every key command.
KEY_COMMANDS = [
    (None, "1", ("solid", RED, 0)),
    (None, "2", ("solid", GREEN, 0)),
    (None, "3", ("solid", BLUE, 0)),
    (None, "0", ("solid", BLACK, 0)),
    (None, "4", ("checkerboard", WHITE, 0)),
    ("shift", "1", ("checkerboard", RED, 0)),
    ("shift_r", "2", ("checkerboard", GREEN, 0)),
    ("shift", "3", ("checkerboard", BLUE, 0)),
    ("shift_r", "4", ("checkerboard", WHITE, 0)),
    ("ctrl", "1", ("checkerboard", RED, 1)),
    ("ctrl_r", "2", ("checkerboard", GREEN, 1)),
    ("ctrl", "3", ("checkerboard", BLUE, 1)),
    ("ctrl_r", "4", ("checkerboard", WHITE, 1)),
]


def picture_bytes(picture, width, height):
    """The picture's pixels, row by row, as screendump gives them."""
    kind, ink, phase = picture
    if kind == "solid":
        return bytes(ink) * (width * height)
    rows = []
    for y in range(min(height, 2)):
        rows.append(b"".join(bytes(ink) if (phase ^ ((y * (width + 1) + x) & 1)) else
                             bytes(BLACK) for x in range(width)))
    pair = b"".join(rows)
    return pair * (height // 2) + (rows[0] if height % 2 else b"")


def lit_pixels(seen):
    """How many of the RGB triples are not black."""
    return sum(1 for at in range(0, len(seen), 3) if seen[at] or seen[at + 1] or seen[at + 2])


def first_difference(seen, expected, width):
    for at in range(0, min(len(seen), len(expected)), 3):
        if seen[at:at + 3] != expected[at:at + 3]:
            pixel = at // 3
            return "first wrong pixel at (%d, %d): %s, not %s" % (
                pixel % width, pixel // width, seen[at:at + 3].hex(), expected[at:at + 3].hex())
    return "sizes differ"


class ConsoleMachine(unittest.TestCase):
    device = None
    resolution = None
    machine = None
    scanout_format = None  # the plane's format while the pattern is up, where checked
    vertical_blanks = False  # whether the driver reports refreshes
    alternation_seconds = 1  # how long Shift+Ctrl+4 is held
    logind = False  # systemd as the guest's init, with logind

    @classmethod
    def setUpClass(cls):
        if cls.device is None:
            raise unittest.SkipTest("a base class")
        cls.machine = vm.boot(cls.device, cls.resolution, cls.logind)
        status, output = vm.sh(cls.machine, "cp %s %s && chmod 755 %s" % (
            PROGRAM, PROGRAM_IN_GUEST, PROGRAM_IN_GUEST), PATIENCE)
        if status != 0:
            vm.stop(cls.machine)
            raise RuntimeError("the program could not be copied into the guest: " + output)

    @classmethod
    def tearDownClass(cls):
        if cls.machine is not None:
            vm.stop(cls.machine)

    def sh(self, command, timeout=PATIENCE):
        return vm.sh(self.machine, command, timeout)

    def vt_state(self):
        status, output = self.sh("python3 %s /dev/tty1" % VT_STATE)
        self.assertEqual(status, 0, output)
        return json.loads(output)

    def run_to_end(self, arguments="", stdin="/dev/tty1", prefix=""):
        """Runs the program to its end; returns (status, stdout, stderr)."""
        status, output = self.sh(
            "%s %s %s <%s >/tmp/out 2>/tmp/err; echo $? >/tmp/status; "
            "cat /tmp/status /tmp/out; echo @@; cat /tmp/err" % (prefix, PROGRAM_COMMAND, arguments,
                                                             stdin))
        self.assertEqual(status, 0, output)
        head, _, errors = output.partition("@@\n")
        lines = head.split("\n", 1)
        return int(lines[0]), lines[1] if len(lines) > 1 else "", errors

    def start(self, arguments="", prefix=""):
        # The shell that waits for the program says "Killed" and the like on
        # its own standard error, which would otherwise be the guest's
        # capture of whatever command runs next.
        self.sh("rm -f /tmp/status /tmp/pid; (sh -c 'echo $$ >/tmp/pid; exec %s %s %s "
                "</dev/tty1 >/tmp/out 2>/tmp/err'; echo $? >/tmp/status) >/dev/null 2>&1 &" % (
                    prefix, PROGRAM_COMMAND, arguments))
        self.assertTrue(self.shows(START_PATTERN), self.errors())

    def errors(self):
        return self.sh("cat /tmp/err")[1]

    def plane_formats(self):
        """The formats the display's planes scan out now, as the kernel's
        own record of its display state names them (RG16, XR24, ...)."""
        status, output = self.sh("mountpoint -q /sys/kernel/debug || "
                                 "mount -t debugfs none /sys/kernel/debug; "
                                 "sed -n 's/^[[:space:]]*format=\\([^ ]*\\).*/\\1/p' "
                                 "/sys/kernel/debug/dri/0/state")
        self.assertEqual(status, 0, output)
        return output.split()

    def exit_status(self):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            status, output = self.sh("cat /tmp/status")
            if status == 0 and output.strip():
                return int(output)
            time.sleep(0.2)
        return None

    def screen(self):
        """What the display shows now: (width, height, SHA-256 of its RGB
        triples, how many are not black, the triples where they could be
        brought out of the guest)."""
        if self.device == "vkms":  # QEMU does not see vkms: the guest reads it
            status, output = self.sh("python3 " + SCANOUT_PICTURE)
            self.assertEqual(status, 0, output)
            width, height, _, digest, lit = output.split()
            return int(width), int(height), digest, int(lit), None
        width, height, seen = vm.screendump(self.machine)
        return width, height, hashlib.sha256(seen).hexdigest(), lit_pixels(seen), seen

    def shows(self, picture, seconds=PATIENCE):
        """Waits until the whole screen shows the picture, pixel for pixel."""
        deadline = time.monotonic() + seconds
        while True:
            width, height, digest, _, seen = self.screen()
            expected = picture_bytes(picture, width, height)
            if digest == hashlib.sha256(expected).hexdigest():
                return True
            if time.monotonic() > deadline:
                self.last_difference = "%dx%d %s" % (
                    width, height, first_difference(seen, expected, width) if seen is not None
                    else "another picture")
                return False
            time.sleep(0.1)

    def assert_shows(self, picture, message=""):
        self.last_difference = ""
        self.assertTrue(self.shows(picture), "%s %s: %s" % (message, picture,
                                                            self.last_difference))

    def plug_keyboard(self, name):
        """Plugs a virtio keyboard in; QEMU then sends keys to it alone.
        Returns its event device once the guest has it, with a reader of
        its first key press started on it."""
        vm.qmp(self.machine, "device_add", driver="virtio-keyboard-pci", id=name)
        deadline = time.monotonic() + PATIENCE
        while True:
            status, output = self.sh(
                "grep -A5 'N: Name=\"%s\"' /proc/bus/input/devices | "
                "sed -n 's/^H:.*\\(event[0-9]*\\).*/\\1/p'" % PLUGGED_KEYBOARD)
            event = output.strip()
            if event and self.sh("test -c /dev/input/" + event)[0] == 0:
                break
            self.assertLess(time.monotonic(), deadline, "the plugged keyboard never came")
            time.sleep(0.2)
        self.sh("rm -f /tmp/first-key*; (python3 %s /dev/input/%s /tmp/first-key &) "
                ">/dev/null 2>&1; while [ ! -e /tmp/first-key.reading ]; do sleep 0.1; done"
                % (FIRST_KEY, event))
        return event

    def unplug_keyboard(self, name):
        vm.qmp(self.machine, "device_del", id=name)
        deadline = time.monotonic() + PATIENCE
        while self.sh("grep -q 'N: Name=\"%s\"' /proc/bus/input/devices" %
                      PLUGGED_KEYBOARD)[0] == 0:
            self.assertLess(time.monotonic(), deadline, "the keyboard never went")
            time.sleep(0.2)

    def first_key_on_plugged_keyboard(self):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            status, output = self.sh("cat /tmp/first-key")
            if status == 0:
                return int(output)
            time.sleep(0.2)
        return None

    def cpu_ticks(self, seconds):
        """The program's clock ticks of CPU over that many seconds."""
        ticks = "cut -d' ' -f14,15 /proc/$(cat /tmp/pid)/stat"
        first = sum(map(int, self.sh(ticks)[1].split()))
        time.sleep(seconds)
        return sum(map(int, self.sh(ticks)[1].split())) - first

    def assert_console_given_back(self, before, modes=("display", "keyboard", "switching")):
        """The VT's modes as before, and text written to it shows."""
        def state():
            return {mode: self.vt_state()[mode] for mode in modes + ("pending",)}
        expected = {mode: before[mode] for mode in modes + ("pending",)}
        deadline = time.monotonic() + PATIENCE
        while state() != expected and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(state(), expected)
        self.sh("printf '\\033[H\\033[2J\\n  THE CONSOLE IS BACK\\n' >/dev/tty1")
        deadline = time.monotonic() + PATIENCE
        while True:
            # The text's pixels, on a screen cleared black: whatever the
            # console's font, more than a cursor's and far fewer than a
            # pattern's.
            width, height, _, lit, _ = self.screen()
            if 100 < lit < width * height // 20:
                break
            self.assertLess(time.monotonic(), deadline, "no text shows on the console")
            time.sleep(0.2)

    # -- the cases --------------------------------------------------------

    def test_a_refusals_leave_the_console_untouched(self):
        before = self.vt_state()
        cases = [
            ("not a virtual terminal", "", "/dev/null", "",
             "standard input is not a text console"),
            ("no display device", "", "/dev/tty1",
             "unshare -m sh -c 'mount -t tmpfs none /dev/dri && exec \"$0\" \"$@\"'",
             "there is no display device"),
            ("neither root nor a seat", "", "/dev/tty1",
             "setpriv --reuid=nobody --regid=nogroup --clear-groups",
             "run it as root, or in a seatd or logind session"),
        ]
        for name, arguments, stdin, prefix, says in cases:
            status, output, errors = self.run_to_end(arguments, stdin, prefix)
            self.assertEqual(status, 1, name + ": " + errors)
            self.assertTrue(errors.startswith("tftpattern: "), name + ": " + errors)
            self.assertIn(says, errors, name)
            self.assertEqual(errors.count("\n"), 1, name + ": " + errors)
            self.assertEqual(self.vt_state(), before, name)
        # Another program holds the device: the first to open it is its master.
        self.sh("python3 -c 'import os, time; f = os.open(\"/dev/dri/card0\", os.O_RDWR); "
                "open(\"/tmp/holding\", \"w\").close(); time.sleep(60)' >/dev/null 2>&1 & "
                "echo $! >/tmp/holder; while [ ! -e /tmp/holding ]; do sleep 0.1; done")
        try:
            status, output, errors = self.run_to_end()
        finally:
            self.sh("kill $(cat /tmp/holder); rm -f /tmp/holding")
        self.assertEqual(status, 1, errors)
        self.assertIn("/dev/dri/card0 is in use by another program", errors)
        self.assertEqual(errors.count("\n"), 1, errors)
        self.assertEqual(self.vt_state(), before)

    def test_b_monitors_listed_and_chosen_by_connector_name(self):
        status, output, errors = self.run_to_end("--list-monitors")
        self.assertEqual((status, errors), (0, ""))
        name = output.split()[0]
        width, height, _ = vm.screendump(self.machine)
        self.assertRegex(output, r"^%s %dx%d [0-9.]+Hz \+0\+0 1 default\n$" % (
            name, width, height))
        status, output, errors = self.run_to_end("--monitor No-Such-1")
        self.assertEqual(status, 2, errors)
        self.assertIn("no monitor is named 'No-Such-1'", errors)
        self.assertIn(name, errors)
        self.start("--monitor " + name)
        # A still picture costs no CPU: the program sleeps until something comes.
        self.assertLess(self.cpu_ticks(3), 30, "clock ticks of CPU in 3 s with nothing to do")
        vm.tap(self.machine, "esc")
        self.assertEqual(self.exit_status(), 0, self.errors())

    def test_c_start_pattern_key_commands_and_escape(self):
        before = self.vt_state()
        self.start()
        self.assertEqual(self.vt_state()["display"], 1)  # graphics
        if self.scanout_format:
            self.assertEqual(self.plane_formats(), [self.scanout_format])
        for modifier, digit, picture in KEY_COMMANDS:
            if modifier:
                vm.press(self.machine, modifier)
                time.sleep(0.2)
            vm.press(self.machine, digit)
            self.assert_shows(picture, "%s+%s" % (modifier, digit))
            vm.release(self.machine, digit)
            if modifier:
                vm.release(self.machine, modifier)
        # Shift+Ctrl+4 held alternates the phases. Where the driver has
        # vertical blanks the summary counts them from the flips' sequence
        # numbers; elsewhere it says why it cannot.
        vm.press(self.machine, "shift", "ctrl")
        time.sleep(0.2)
        vm.press(self.machine, "4")
        held = time.monotonic()
        time.sleep(self.alternation_seconds)
        vm.release(self.machine, "4", "ctrl", "shift")
        held = time.monotonic() - held
        vm.tap(self.machine, "esc")
        self.assertEqual(self.exit_status(), 0, self.errors())
        self.assertEqual(self.errors(), "")
        summary = self.sh("cat /tmp/out")[1]
        if self.vertical_blanks:
            self.assert_refreshes_counted(summary, held)
        else:
            self.assertEqual(summary,
                             "tftpattern: alternation: its refreshes could not be counted here: "
                             "the display driver (%s) reports no vertical blanks; its page "
                             "flips complete at no refresh\n" % self.driver)
        self.assert_console_given_back(before)

    def assert_refreshes_counted(self, summary, held):
        """The summary's refreshes are those of the time the keys were held
        at the mode's 60 Hz, give or take the keys' way through emulation,
        and most showed the other phase: emulation on a loaded host may
        stall the guest (0 or 1 repeats in 180 here with both cores busy),
        but a program that flips on every second refresh fails."""
        found = re.fullmatch(r"tftpattern: alternation: (\d+) refreshes at (\d+\.\d\d) Hz"
                             r"(?:, each showed the other phase|; (\d+) showed the same phase "
                             r"twice, so flicker seen then was not only the panel's)\n", summary)
        self.assertIsNotNone(found, summary)
        refreshes, hertz, repeats = int(found[1]), float(found[2]), int(found[3] or 0)
        self.assertAlmostEqual(hertz, 60, delta=3, msg=summary)
        self.assertGreater(refreshes, 60 * held / 2, summary)
        self.assertLess(refreshes, 60 * (held + 1), summary)
        self.assertLess(repeats, refreshes / 3, summary)

    def test_d_vt_switch_away_and_back(self):
        before = self.vt_state()
        self.start()
        vm.tap(self.machine, "1")
        self.assert_shows(("solid", RED, 0))
        vm.tap(self.machine, "ctrl", "alt", "f2")  # the program switches for the user
        deadline = time.monotonic() + PATIENCE
        while self.vt_state()["shown"] != 2:
            self.assertLess(time.monotonic(), deadline, "VT 2 never came")
            time.sleep(0.2)
        self.assertFalse(self.shows(("solid", RED, 0), 1), "the pattern stayed up on VT 2")
        vm.tap(self.machine, "2")  # typed on VT 2: not for the program
        vm.tap(self.machine, "ctrl", "alt", "f1")  # the kernel switches back
        self.assert_shows(("solid", RED, 0), "back on VT 1")
        vm.tap(self.machine, "3")
        self.assert_shows(("solid", BLUE, 0), "after the switch")
        vm.click(self.machine)
        self.assertEqual(self.exit_status(), 0, self.errors())
        self.assert_console_given_back(before)

    def test_e_console_given_back_after_signals(self):
        before = self.vt_state()
        for signal, status in (("TERM", 143), ("INT", 130), ("HUP", 129), ("KILL", 137)):
            self.start()
            self.sh("kill -%s $(cat /tmp/pid)" % signal)
            self.assertEqual(self.exit_status(), status, signal + ": " + self.errors())
            self.assert_console_given_back(before)

    def test_f_a_user_in_a_seatd_session(self):
        """Not root: seatd opens the devices, keeps the VT and restores it."""
        before = self.vt_state()
        self.sh("seatd -u nobody -g nogroup >/tmp/seatd.log 2>&1 & echo $! >/tmp/seatd; "
                "while [ ! -S /run/seatd.sock ]; do sleep 0.1; done")
        try:
            self.start(prefix="setpriv --reuid=nobody --regid=nogroup --clear-groups")
            self.assertEqual(self.sh("ps -o user= -p $(cat /tmp/pid)")[1].strip(), "nobody")
            vm.tap(self.machine, "2")
            self.assert_shows(("solid", GREEN, 0))
            vm.tap(self.machine, "ctrl", "alt", "f2")
            deadline = time.monotonic() + PATIENCE
            while self.vt_state()["shown"] != 2:
                self.assertLess(time.monotonic(), deadline, "VT 2 never came")
                time.sleep(0.2)
            vm.tap(self.machine, "ctrl", "alt", "f1")
            self.assert_shows(("solid", GREEN, 0), "back on VT 1")
            vm.tap(self.machine, "3")  # the seat revoked the keyboard while away
            self.assert_shows(("solid", BLUE, 0), "after the switch")
            self.sh("kill -KILL $(cat /tmp/pid)")
            self.assertEqual(self.exit_status(), 137, self.errors())
            # seatd keeps switching the VT itself while it runs.
            self.assert_console_given_back(before, ("display", "keyboard"))
        finally:
            self.sh("kill $(cat /tmp/seatd); while [ -e /run/seatd.sock ]; do sleep 0.1; done; "
                    "python3 %s /dev/tty1 automatic" % VT_STATE)

    def test_g_keyboards_plugged_in_and_out(self):
        """A keyboard plugged in while the pattern is up works at once, one
        that goes costs nothing, and one that comes back under the same
        device name while the program was not looking is read too."""
        before = self.vt_state()
        self.start()
        event = self.plug_keyboard("keyboard-1")
        vm.tap(self.machine, "1")
        self.assertEqual(self.first_key_on_plugged_keyboard(), KEY_1)
        self.assert_shows(("solid", RED, 0), "a key on the keyboard plugged in")
        # Out and in again while the program is stopped: it wakes to both
        # the old device gone and a new one of the same name.
        self.sh("kill -STOP $(cat /tmp/pid)")
        self.unplug_keyboard("keyboard-1")
        self.assertEqual(self.plug_keyboard("keyboard-2"), event)
        self.sh("kill -CONT $(cat /tmp/pid)")
        vm.tap(self.machine, "2")
        self.assertEqual(self.first_key_on_plugged_keyboard(), KEY_2)
        self.assert_shows(("solid", GREEN, 0), "a key on the keyboard plugged in again")
        self.unplug_keyboard("keyboard-2")
        self.assertLess(self.cpu_ticks(2), 20, "clock ticks of CPU in 2 s after the unplug")
        vm.tap(self.machine, "3")  # on the PS/2 keyboard again
        self.assert_shows(("solid", BLUE, 0), "after the unplug")
        vm.tap(self.machine, "esc")
        self.assertEqual(self.exit_status(), 0, self.errors())
        self.assertEqual(self.errors(), "")
        self.assert_console_given_back(before)


class OnBochs(ConsoleMachine):
    device = "bochs"
    driver = "bochs-drm"
    # The console runs a mode other than the monitor's preferred one.
    resolution = (1024, 768)


class OnBochsWithLogind(ConsoleMachine):
    """systemd as the guest's init, and the program in a logind session."""
    device = "bochs"
    driver = "bochs-drm"
    logind = True

    def start_in_logind_session(self):
        """Starts the program as the user nobody in a logind session of its
        own on tty1, as a login there would (a transient service with a PAM
        session); its status stays readable after it ends."""
        self.sh("systemd-run --quiet --unit=in-session --remain-after-exit -p PAMName=login "
                "-p User=nobody -p TTYPath=/dev/tty1 -p StandardInput=tty "
                "-p StandardOutput=file:/tmp/out -p StandardError=file:/tmp/err " +
                PROGRAM_COMMAND)
        self.assertTrue(self.shows(START_PATTERN), self.errors())
        status, pid = self.sh("systemctl show -p MainPID --value in-session")
        return pid.strip()

    def session_end(self):
        """How the program in the session ended: ("exited", status) or
        ("killed", signal)."""
        deadline = time.monotonic() + PATIENCE
        while True:
            status, output = self.sh("systemctl show -p SubState,ExecMainCode,ExecMainStatus "
                                     "in-session")
            shown = dict(line.split("=", 1) for line in output.split())
            if shown["SubState"] in ("exited", "failed"):
                break
            self.assertLess(time.monotonic(), deadline, "the program never ended")
            time.sleep(0.2)
        self.sh("systemctl stop in-session; systemctl reset-failed in-session")
        code = shown["ExecMainCode"]
        return {"1": "exited", "2": "killed"}.get(code, code), int(shown["ExecMainStatus"])

    def test_h_a_user_in_a_logind_session(self):
        """Not root: logind opens the devices, keeps the VT and gives it
        back, also when the program is killed outright."""
        before = self.vt_state()
        for ending in ("escape", "kill"):
            pid = self.start_in_logind_session()
            self.assertEqual(self.sh("ps -o user= -p " + pid)[1].strip(), "nobody")
            self.assertIn("tty1", self.sh("loginctl show-session $(loginctl list-sessions "
                                          "--no-legend | awk '{print $1}') -p TTY")[1])
            vm.tap(self.machine, "2")
            self.assert_shows(("solid", GREEN, 0))
            # Switched by root, which logind always allows: a session's own
            # request to switch is subject to polkit, which the guest does
            # not run (Debian 13's logind then never switched). logind, which
            # holds the VT, pauses the session's devices and resumes them.
            self.sh("python3 %s /dev/tty1 activate 2" % VT_STATE)
            deadline = time.monotonic() + PATIENCE
            while self.vt_state()["shown"] != 2:
                self.assertLess(time.monotonic(), deadline, "VT 2 never came")
                time.sleep(0.2)
            self.assertFalse(self.shows(("solid", GREEN, 0), 1), "the pattern stayed up on VT 2")
            self.sh("python3 %s /dev/tty1 activate 1" % VT_STATE)
            self.assert_shows(("solid", GREEN, 0), "back on VT 1")
            vm.tap(self.machine, "3")  # logind paused the keyboard while away
            self.assert_shows(("solid", BLUE, 0), "after the switch")
            if ending == "escape":
                vm.tap(self.machine, "esc")
                self.assertEqual(self.session_end(), ("exited", 0), self.errors())
                self.assertEqual(self.errors(), "")
            else:
                self.sh("kill -KILL " + pid)
                self.assertEqual(self.session_end(), ("killed", 9), self.errors())
            self.assert_console_given_back(before)


class OnVirtioGpu(ConsoleMachine):
    device = "virtio-gpu"
    driver = "virtio_gpu"


class OnCirrus(ConsoleMachine):
    """A console of 16 bits a pixel: full on is 31 or 63 in RGB565, which
    the screen shows as 255."""
    device = "cirrus"
    driver = "cirrus"
    scanout_format = "RG16"


class OnVkms(ConsoleMachine):
    """The kernel's virtual display, with real vertical blanks at 60 Hz."""
    device = "vkms"
    driver = "vkms"
    vertical_blanks = True
    alternation_seconds = 3


if __name__ == "__main__":
    unittest.main(verbosity=2)
