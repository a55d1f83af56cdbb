"""Text fields on a Chinese desktop, under each input module GTK may choose
there: the locale's default with no input method framework running (XIM
where no other module is installed), XIM named outright, and a running ibus.
Each case opens "我的" and types the demo user's number with real key events,
reads the field on the page and on the screen (the form is drawn, and the
digits appear where the field is), signs in through the form and types a code
into 搜索. The ibus case also types a compose sequence, so a commit arrives
while the field has a preedit."""

from __future__ import annotations

import os
import shutil
import subprocess
import unittest

import harness
import signed_in
from fake_services import FakeServices

LOCALE = "zh_CN.UTF-8"
# Not the tester's own choice: each case names its module or leaves GTK to choose.
os.environ.pop("GTK_IM_MODULE", None)
os.environ.pop("XMODIFIERS", None)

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

    def keys(self, *args: str) -> None:
        _, _, wid = self.desktop.window_origin()
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.desktop.env(), check=True, timeout=30)
        subprocess.run(["xdotool", *args], env=self.desktop.env(), check=True, timeout=60)

    def type_keys(self, text: str) -> None:
        self.keys("type", "--delay", "60", text)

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
        """Types `text` into the focused field: it reaches the page, and the
        screen shows the field drawn before and changed after."""
        page.wait_for(f"document.activeElement === document.querySelector({selector!r})")
        before = self.field_on_screen(page, selector, f"{name}-before")
        self.assertGreater(self.colours(before), 8, f"{selector} is not drawn on the screen ({before})")
        self.type_keys(text)
        page.wait_for(f"document.querySelector({selector!r}).value === {text!r}", timeout=30)
        # Drawn by the next frames: the screen follows what the page holds.
        harness.wait_until(lambda: self.differs(before, self.field_on_screen(page, selector, f"{name}-after")),
                           timeout=30, what=f"the typed text shown in {selector}")

    # ---- one case ------------------------------------------------------------
    def sign_in_and_search(self, name: str, app_env: dict) -> None:
        fakes = FakeServices(demo=True)
        self.addCleanup(fakes.close)
        with self.desktop.driver(settings=fakes.settings, app_env={"LANG": LOCALE, **app_env}) as page:
            page.wait_for("document.querySelector('.empty-state')")
            self.desktop.press_element(page, '.icon-rail-item[aria-label="我的"]')
            page.wait_for("document.querySelector('.phone-auth-form input[type=tel]') && "
                          "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
            self.desktop.press_element(page, ".phone-auth-form input[type=tel]")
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
            if app_env.get("GTK_IM_MODULE") == "ibus":
                self.commit_over_preedit(page)

    def commit_over_preedit(self, page) -> None:
        """A dead key leaves a preedit in the field; the next key commits the
        composed character over it."""
        page.execute(RECORD_COMPOSITION)
        page.execute("const f = document.querySelector('.search-input');"
                     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
                     "f.dispatchEvent(new Event('input', {bubbles: true}));")
        self.assertIn("InputContext_", self.ibus_focused_context(),
                      "the focused field has no input context of the ibus daemon")
        self.keys("key", "dead_acute")
        page.wait_for("window.__composition.some(([type]) => type === 'compositionstart')", timeout=30)
        page.screenshot("ibus-preedit")
        self.keys("key", "e")
        page.wait_for("window.__composition.some(([type, data]) => type === 'compositionend' && data === 'é')"
                      " && document.querySelector('.search-input').value === 'é'", timeout=30)
        page.screenshot("ibus-committed")

    def ibus_focused_context(self) -> str:
        """The daemon's own answer to which input context has the focus."""
        env = self.desktop.env()
        address = subprocess.run(["ibus", "address"], env=env, capture_output=True, text=True, timeout=30).stdout.strip()
        return subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.IBus",
                               "--object-path", "/org/freedesktop/IBus",
                               "--method", "org.freedesktop.IBus.CurrentInputContext"],
                              env=env, capture_output=True, text=True, timeout=30).stdout

    # ---- the cases ------------------------------------------------------------
    def test_locale_default_without_a_framework(self):
        self.sign_in_and_search("im-default", {})

    def test_xim_without_a_server(self):
        self.sign_in_and_search("im-xim", {"GTK_IM_MODULE": "xim"})

    def test_through_a_running_ibus(self):
        if not shutil.which("ibus-daemon") or not os.path.exists("/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so"):
            self.skipTest("ibus and its GTK module are not installed")
        env = self.desktop.env()
        daemon = subprocess.Popen(["ibus-daemon", "--replace", "--single", "--panel=disable",
                                   "--emoji-extension=disable", "--cache=none"],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (daemon.terminate(), daemon.wait(10)))
        # The keyboard engine, which composes dead keys with a preedit.
        harness.wait_until(lambda: subprocess.run(["ibus", "engine", "xkb:us::eng"], env=env,
                                                  capture_output=True).returncode == 0,
                           timeout=30, interval=0.5, what="ibus taking its keyboard engine")
        self.sign_in_and_search("im-ibus", {"GTK_IM_MODULE": "ibus"})


if __name__ == "__main__":
    harness.main()
