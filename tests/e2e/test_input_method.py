"""Text fields on a Chinese desktop, under each input module GTK may choose
there: the locale's default with no input method framework running, XIM
named outright with no server, fcitx5 with pinyin on (through its XIM front
end and through its own GTK module) and a running ibus with its pinyin
engine. Each case opens "我的" and types the demo user's number and password
with real key events, reads the fields on the page and on the screen (the
form is drawn, and what is typed appears where the field is), signs in
through the form and types into 搜索.

A password field and the phone field take their keys as typed under every
module, pinyin on or off: letters slipped into the phone field compose
nothing, and the number and password typed next sign in. Where pinyin is on,
"maotai" and Space in 搜索 give 茅台: the daemon composed it, so the window
reached the daemon; the panel searches nothing (and shows no 搜索中...) while
the word is composing, and once when it is committed. The candidate window
(read from the X server) opens at the field; under fcitx5's GTK module again
at the field after the main window has moved, and under ibus (with its own
panel) it follows a move made while the composition is open, before the
next key. The demo, started through scripts/launch --demo on a desktop whose
ibus address is only in the user's own configuration folder, reaches that
ibus too."""

from __future__ import annotations

import os
import re
import shlex
import shutil
import subprocess
import time
import unittest

import harness
import signed_in
from fake_services import FakeServices

LOCALE = "zh_CN.UTF-8"
# Not the tester's own choice: each case names its module or leaves GTK to choose.
for variable in ("GTK_IM_MODULE", "XMODIFIERS", "IBUS_ADDRESS"):
    os.environ.pop(variable, None)

LAUNCH = os.path.join(harness.ROOT, "scripts", "launch")
FAKE = os.path.join(os.path.dirname(harness.EXE), "fake-data-server")
DEMO_TITLE = "Tavelund 演示"
IM_MODULES = "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules"
IBUS_PANEL = "/usr/libexec/ibus-ui-gtk3"
# The titles of the candidate windows, as the X server has them.
FCITX5_CANDIDATES, IBUS_CANDIDATES = "Fcitx5 Input Window", "ibus-ui-gtk3"
# What pinyin makes of "maotai" with its first candidate.
PINYIN, HANZI = "maotai", "茅台"

# Letters a user may slip into the phone field with pinyin on.
SLIP = "mao"
# The app's line for each search it sends (an answer from its cache writes none).
SEARCH_SENT = "search succeeded"
SEARCHING = "搜索中..."

# What the field's composition did, as the page saw it.
RECORD_COMPOSITION = """
window.__composition = [];
for (const type of ['compositionstart', 'compositionupdate', 'compositionend'])
  document.addEventListener(type, (e) => window.__composition.push([type, e.data]), true);"""


def ensure_locale() -> bool:
    """Generates the Chinese locale where the machine lacks it (as root)."""
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    if "zh_cn.utf8" in have:
        return True
    if os.geteuid() != 0 or not shutil.which("localedef"):
        return False
    return subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8", LOCALE]).returncode == 0


class InputMethodTest(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        if not ensure_locale():
            raise unittest.SkipTest(f"{LOCALE} is not on this machine and cannot be made here")

    # ---- the window and real input ------------------------------------------
    def box(self, page, selector: str) -> dict:
        box = page.execute("const e = document.querySelector(arguments[0]); if (!e) return null;"
                           "const r = e.getBoundingClientRect();"
                           "return {left: r.left, top: r.top, width: r.width, height: r.height};", selector)
        self.assertIsNotNone(box, f"nothing matches {selector}")
        return box

    def keys(self, *args: str, title: str = "Tavelund") -> None:
        _, _, wid = self.desktop.window_origin(title)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.desktop.env(), check=True, timeout=30)
        subprocess.run(["xdotool", *args], env=self.desktop.env(), check=True, timeout=60)

    def type_keys(self, text: str, title: str = "Tavelund") -> None:
        self.keys("type", "--delay", "60", text, title=title)

    def press(self, page, selector: str, title: str = "Tavelund") -> None:
        """A whole press in the middle of the element, in the window with this title."""
        box = self.box(page, selector)
        x, y, _ = self.desktop.window_origin(title)
        self.desktop.pointer_press(x + round(box["left"] + box["width"] / 2), y + round(box["top"] + box["height"] / 2))

    def field_on_screen(self, page, selector: str, name: str) -> str:
        """The element's part of the screen as a picture, after two frames."""
        box = self.box(page, selector)
        ox, oy, _ = self.desktop.window_origin()
        shot = page.screenshot(name)
        crop = shot.replace(".png", "-field.png")
        subprocess.run(["convert", shot, "-crop",
                        f"{round(box['width'])}x{round(box['height'])}+{ox + round(box['left'])}+{oy + round(box['top'])}",
                        "+repage", crop], check=True, timeout=30)
        return crop

    def colours(self, picture: str) -> int:
        return int(subprocess.run(["identify", "-format", "%k", picture], capture_output=True, text=True,
                                  check=True).stdout)

    def differs(self, a: str, b: str) -> bool:
        """Whether two pictures of one field differ in any pixel."""
        out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
        return float(out.stderr.split()[0]) > 0

    def assert_typed_and_drawn(self, page, selector: str, text: str, name: str) -> None:
        """Types `text` into the focused field: it reaches the page as typed,
        and the screen shows the field drawn before and changed after."""
        page.wait_for(f"document.activeElement === document.querySelector({selector!r})")
        before = self.field_on_screen(page, selector, f"{name}-before")
        self.assertGreater(self.colours(before), 8, f"{selector} is not drawn on the screen ({before})")
        self.type_keys(text)
        try:
            page.wait_for(f"document.querySelector({selector!r}).value === {text!r}", timeout=30)
        except harness.Failure:
            got = page.execute(f"return document.querySelector({selector!r}).value;")
            self.fail(f"{text!r} typed into {selector} arrived as {got!r}")
        # Drawn by the next frames: the screen follows what the page holds.
        harness.wait_until(lambda: self.differs(before, self.field_on_screen(page, selector, f"{name}-after")),
                           timeout=30, what=f"the typed text shown in {selector}")

    # ---- one case ------------------------------------------------------------
    def sign_in_and_search(self, name: str, app_env: dict, then=None, candidates: str | None = None) -> None:
        """Signs in through the form with real keys and types a code into 搜索;
        `then(page)` goes on in the emptied search field. With `candidates`
        (the title of the input method's candidate window) pinyin is on:
        letters slipped into the phone field first must compose nothing."""
        fakes = FakeServices(demo=True)
        self.addCleanup(fakes.close)
        with self.desktop.driver(settings=fakes.settings, app_env={"LANG": LOCALE, **app_env}) as page:
            page.wait_for("document.querySelector('.empty-state')")
            self.desktop.press_element(page, '.icon-rail-item[aria-label="我的"]')
            page.wait_for("document.querySelector('.phone-auth-form input[type=tel]') && "
                          "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
            self.desktop.press_element(page, ".phone-auth-form input[type=tel]")
            if candidates:
                self.assert_slip_composes_nothing(page, ".phone-auth-form input[type=tel]", candidates, name)
            self.assert_typed_and_drawn(page, ".phone-auth-form input[type=tel]", signed_in.DEMO_PHONE, f"{name}-phone")
            self.desktop.press_element(page, ".phone-auth-form input[type=password]")
            self.assert_typed_and_drawn(page, ".phone-auth-form input[type=password]", signed_in.DEMO_PASSWORD,
                                        f"{name}-password")
            self.desktop.press_element(page, ".auth-submit")
            page.wait_for(f"!document.querySelector('.phone-auth-form') && ({signed_in.ROWS_SHOWN})", timeout=30)

            self.desktop.press_element(page, ".nav-search")
            page.wait_for("document.querySelector('.search-input')")
            self.assert_typed_and_drawn(page, ".search-input", "600519", f"{name}-search")
            page.wait_for("[...document.querySelectorAll('.search-result-code')]"
                          ".some((c) => c.textContent.includes('600519'))", timeout=30)
            page.screenshot(f"{name}-search-results")
            if then:
                self.clear_field(page, ".search-input")
                page.execute(RECORD_COMPOSITION)
                then(page)

    def assert_slip_composes_nothing(self, page, selector: str, candidates: str, name: str) -> None:
        """Letters typed into a digits field arrive as typed (and the field
        drops them): no composition starts and no candidate window opens."""
        page.wait_for(f"document.activeElement === document.querySelector({selector!r})")
        page.execute(RECORD_COMPOSITION + "window.__typed = [];"
                     "document.addEventListener('input', (e) => window.__typed.push(e.data), true);")
        self.type_keys(SLIP)
        try:
            page.wait_for(f"window.__typed.join('') === {SLIP!r}", timeout=10)
        except harness.Failure:
            pass  # told below, with what the page and the screen had
        self.desktop.screenshot(f"{name}-phone-slip")
        typed = page.execute("return [window.__typed, window.__composition];")
        self.assertEqual(typed, [list(SLIP), []], f"{SLIP!r} in {selector}: (typed, composition) were {typed!r}")
        self.assertIsNone(self.candidate_window(candidates), f"a candidate window opened over {selector}")
        self.assertEqual(page.execute(f"return document.querySelector({selector!r}).value;"), "")

    def searches_sent(self, page) -> int:
        return page.session.output().count(SEARCH_SENT)

    def search_hint(self, page) -> str:
        return page.execute("const h = document.querySelector('.search-hint'); return h ? h.textContent : '';")

    def assert_search_waits_for_the_word(self, page, sent_before: int, name: str) -> None:
        """While "maotai" is composing, the panel has sent no search and does
        not show one under way."""
        # Longer than the panel's wait before it searches.
        time.sleep(1)
        self.assertNotEqual(self.search_hint(page), SEARCHING, f"{name}: the panel searches the composing word")
        self.assertEqual(self.searches_sent(page) - sent_before, 0, f"{name}: searches sent while composing")

    def assert_searched_once(self, page, sent_before: int, name: str) -> None:
        """Once 茅台 is committed: its results, from one search."""
        page.wait_for("[...document.querySelectorAll('.search-result-name')].some((n) => n.textContent.includes("
                      f"{HANZI!r}))", timeout=30)
        self.assertEqual(self.searches_sent(page) - sent_before, 1, f"{name}: searches sent for the committed word")

    def clear_field(self, page, selector: str) -> None:
        page.execute("const f = document.querySelector(arguments[0]);"
                     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
                     "f.dispatchEvent(new Event('input', {bubbles: true}));", selector)

    def type_pinyin(self, page, selector: str, name: str, title: str = "Tavelund") -> None:
        """"maotai" and Space in the focused field give 茅台: only the input
        method's daemon composes it, so it is the proof that the window
        reached the daemon."""
        self.type_keys(PINYIN, title=title)
        self.commit_pinyin(page, selector, name, title)

    def commit_pinyin(self, page, selector: str, name: str, title: str = "Tavelund") -> None:
        """Space commits the composed 茅台."""
        self.keys("key", "space", title=title)
        try:
            page.wait_for(f"document.querySelector({selector!r}).value === {HANZI!r}", timeout=30)
        except harness.Failure:
            got = page.execute(f"return document.querySelector({selector!r}).value;")
            page.screenshot(f"{name}-failed")
            self.fail(f"{PINYIN!r} and Space in {selector} gave {got!r}, not {HANZI!r}")
        page.screenshot(name)

    # ---- input method daemons -------------------------------------------------
    def start_fcitx5(self) -> None:
        """fcitx5 on this desktop's display and bus, pinyin on in every field
        from the start, with its XIM server and the bus front end its GTK
        module talks to."""
        if not shutil.which("fcitx5") or not os.path.exists(os.path.join(IM_MODULES, "im-fcitx5.so")):
            self.skipTest("fcitx5 and its GTK module are not installed")
        folder = os.path.join(self.desktop.config_home, "fcitx5")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "profile"), "w") as f:
            f.write("[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                    "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                    "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
                    "[GroupOrder]\n0=Default\n")
        with open(os.path.join(folder, "config"), "w") as f:
            f.write("[Behavior]\nActiveByDefault=True\n")
        env = self.desktop.env(extra={"LANG": LOCALE})
        log = open(os.path.join(self.desktop.tmp, "fcitx5.log"), "w")
        self.addCleanup(log.close)
        daemon = subprocess.Popen(["fcitx5", "--disable=all",
                                   "--enable=xcb,xim,dbus,dbusfrontend,classicui,keyboard,pinyin,punctuation"],
                                  env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(lambda: (daemon.terminate(), daemon.wait(10)))
        harness.wait_until(lambda: harness.bus_has_owner(env, "org.fcitx.Fcitx5") and
                           "@server=fcitx" in subprocess.run(["xprop", "-root", "XIM_SERVERS"], env=env,
                                                             capture_output=True, text=True).stdout,
                           timeout=60, interval=0.3, what="fcitx5 on the display and the bus")

    def start_ibus(self, engine: str, panel: bool = False) -> None:
        """ibus-daemon as a desktop runs it: its address only in the user's own
        configuration folder. Its pinyin engine needs the daemon's config
        service, so it runs without --single (on memory settings: no dconf
        runs here). With `panel`, ibus's own panel draws the candidate window."""
        if not shutil.which("ibus-daemon") or not os.path.exists(os.path.join(IM_MODULES, "im-ibus.so")):
            self.skipTest("ibus and its GTK module are not installed")
        if panel and not os.path.exists(IBUS_PANEL):
            self.skipTest("ibus's panel is not installed")
        env = self.desktop.env(extra={"GSETTINGS_BACKEND": "memory"})
        daemon = subprocess.Popen(["ibus-daemon", "--replace", f"--panel={IBUS_PANEL if panel else 'disable'}",
                                   "--emoji-extension=disable", "--cache=none"],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (daemon.terminate(), daemon.wait(10)))

        def engine_taken() -> bool:
            # Its exit status says nothing (1 also when the engine is set): ask which one runs.
            subprocess.run(["ibus", "engine", engine], env=env, capture_output=True, timeout=30)
            return subprocess.run(["ibus", "engine"], env=env, capture_output=True, text=True,
                                  timeout=30).stdout.strip() == engine
        harness.wait_until(engine_taken, timeout=60, interval=0.5, what=f"ibus taking its engine {engine}")

    # ---- the candidate window -----------------------------------------------
    def candidate_window(self, title: str = FCITX5_CANDIDATES):
        """The input method's candidate window with this title as the X
        server has it: (x, y) of its top-left corner on the screen while it is
        shown, else None."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.desktop.env(), capture_output=True,
                              text=True).stdout
        for wid in re.findall(rf'^\s*(0x[0-9a-f]+) "{re.escape(title)}"', tree, re.MULTILINE):
            info = subprocess.run(["xwininfo", "-id", wid], env=self.desktop.env(), capture_output=True,
                                  text=True).stdout
            fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
            # ibus's panel keeps 1 x 1 windows of that title mapped.
            if fields.get("Map State", "").strip() == "IsViewable" and int(fields.get("Width", "0")) > 1:
                return int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
        return None

    def candidates_at_field(self, page, selector: str, title: str) -> bool:
        """Whether the candidate window is shown right under the caret of the
        field, where the field is on the screen now."""
        at = self.candidate_window(title)
        box = self.box(page, selector)
        ox, oy, _ = self.desktop.window_origin()
        left, top = ox + box["left"], oy + box["top"]
        return at is not None and left <= at[0] <= left + box["width"] and top <= at[1] <= top + box["height"] + 40

    def assert_candidates_at_field(self, page, selector: str, name: str, title: str = FCITX5_CANDIDATES,
                                   timeout: float = 30) -> None:
        try:
            harness.wait_until(lambda: self.candidates_at_field(page, selector, title), timeout=timeout,
                               interval=0.2, what="the candidate window at the field")
        except harness.Failure:
            box = self.box(page, selector)
            self.desktop.screenshot(f"{name}-failed")
            self.fail(f"the candidate window is at {self.candidate_window(title)}, the field at "
                      f"{self.desktop.window_origin()[:2]} + {(box['left'], box['top'])} "
                      f"({box['width']:.0f} x {box['height']:.0f})")
        self.desktop.screenshot(name)

    def move_window(self, dx: int, dy: int) -> None:
        x, y, wid = self.desktop.window_origin()
        subprocess.run(["xdotool", "windowmove", wid, str(x + dx), str(y + dy)], env=self.desktop.env(), check=True)
        harness.wait_until(lambda: self.desktop.window_origin()[:2] == (x + dx, y + dy), timeout=30,
                           what="the main window moved")

    def candidates_follow_the_window(self, page) -> None:
        sent = self.searches_sent(page)
        self.type_keys(PINYIN)
        self.assert_candidates_at_field(page, ".search-input", "im-fcitx5-candidates-before-move")
        self.assert_search_waits_for_the_word(page, sent, "fcitx5's GTK module")
        self.keys("key", "Escape")
        harness.wait_until(lambda: self.candidate_window() is None, timeout=30, what="the candidate window gone")
        self.move_window(420, 260)
        page.wait_for("document.activeElement === document.querySelector('.search-input')")
        sent = self.searches_sent(page)
        self.type_keys(PINYIN)
        self.assert_candidates_at_field(page, ".search-input", "im-fcitx5-candidates-after-move")
        self.commit_pinyin(page, ".search-input", "im-fcitx5-gtk-maotai")
        self.assert_searched_once(page, sent, "fcitx5's GTK module")

    # ---- the cases ------------------------------------------------------------
    def test_locale_default_without_a_framework(self):
        self.sign_in_and_search("im-default", {})

    def test_xim_without_a_server(self):
        self.sign_in_and_search("im-xim", {"GTK_IM_MODULE": "xim"})

    def test_fcitx5_through_xim_with_pinyin_on(self):
        self.start_fcitx5()
        self.sign_in_and_search("im-fcitx5-xim", {"GTK_IM_MODULE": "xim", "XMODIFIERS": "@im=fcitx"},
                                then=self.search_committed_pinyin, candidates=FCITX5_CANDIDATES)

    def search_committed_pinyin(self, page) -> None:
        sent = self.searches_sent(page)
        self.type_keys(PINYIN)
        self.assert_candidates_at_field(page, ".search-input", "im-fcitx5-xim-candidates")
        self.assert_search_waits_for_the_word(page, sent, "fcitx5's XIM")
        self.commit_pinyin(page, ".search-input", "im-fcitx5-xim-maotai")
        self.assert_searched_once(page, sent, "fcitx5's XIM")

    def test_fcitx5_through_its_gtk_module_with_pinyin_on(self):
        self.start_fcitx5()
        self.sign_in_and_search("im-fcitx5-gtk", {"GTK_IM_MODULE": "fcitx"},
                                then=self.candidates_follow_the_window, candidates=FCITX5_CANDIDATES)

    def test_through_a_running_ibus(self):
        self.start_ibus("libpinyin", panel=True)
        self.sign_in_and_search("im-ibus", {"GTK_IM_MODULE": "ibus"}, then=self.commit_over_preedit,
                                candidates=IBUS_CANDIDATES)

    def commit_over_preedit(self, page) -> None:
        """Pinyin leaves a preedit in the field, with ibus's candidate window
        at the caret, which follows the main window moved meanwhile. Space
        commits the daemon's first candidate over it: 茅台, which only the
        daemon composes (it answers which input context has the focus with a
        context of its own even when no window reached it, so that answer
        proves nothing)."""
        sent = self.searches_sent(page)
        self.type_keys(PINYIN)
        page.wait_for("window.__composition.some(([type]) => type === 'compositionstart')", timeout=30)
        self.assert_candidates_at_field(page, ".search-input", "ibus-candidates-before-move", IBUS_CANDIDATES)
        self.assert_search_waits_for_the_word(page, sent, "ibus")
        self.move_window(120, 120)
        # No key in between: the window alone must bring the candidates along.
        self.assert_candidates_at_field(page, ".search-input", "ibus-candidates-after-move", IBUS_CANDIDATES,
                                        timeout=5)
        page.screenshot("ibus-preedit")
        self.keys("key", "space")
        try:
            page.wait_for(f"window.__composition.some(([type, data]) => type === 'compositionend' && data === {HANZI!r})"
                          f" && document.querySelector('.search-input').value === {HANZI!r}", timeout=30)
        except harness.Failure:
            got = page.execute("return [document.querySelector('.search-input').value, window.__composition];")
            self.fail(f"the commit over the preedit: (value, composition) {got!r}")
        page.screenshot("ibus-committed")
        self.assert_searched_once(page, sent, "ibus")

    def test_the_demo_reaches_the_users_ibus(self):
        """As on a desktop where ibus runs: the demo, with folders of its own,
        still finds the daemon through the user's configuration folder."""
        self.start_ibus("libpinyin")
        self.assertTrue(os.listdir(os.path.join(self.desktop.config_home, "ibus", "bus")))
        wrapper = os.path.join(self.desktop.tmp, "demo.sh")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexport TAVELUND_EXE={shlex.quote(harness.EXE)} TAVELUND_FAKE_DATA_SERVER={shlex.quote(FAKE)}"
                    f" LANG={LOCALE} GTK_IM_MODULE=ibus\nexec {shlex.quote(LAUNCH)} --demo \"$@\"\n")
        os.chmod(wrapper, 0o755)
        with self.desktop.driver(binary=wrapper) as page:
            signed_in.sign_in(page)
            self.press(page, ".nav-search", DEMO_TITLE)
            page.wait_for("document.querySelector('.search-input')")
            self.press(page, ".search-input", DEMO_TITLE)
            page.wait_for("document.activeElement === document.querySelector('.search-input')")
            self.type_pinyin(page, ".search-input", "demo-ibus-maotai", title=DEMO_TITLE)
            shot = page.screenshot("demo-ibus-maotai")
            signed_in.crop_to_window(self.desktop, shot, page, DEMO_TITLE)


if __name__ == "__main__":
    harness.main()
