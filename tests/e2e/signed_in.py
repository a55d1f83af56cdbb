"""A signed-in start for end-to-end checks and benchmarks: the demo user of
the fake account service (see fake_services), signed in through the real
form. The session is kept in the page's storage, so
later starts on the same harness.Desktop come up signed in."""

from __future__ import annotations

import subprocess

import harness
from fake_services import FakeServices  # noqa: F401  (the server the demo user lives on)

DEMO_PHONE = "13800138000"
DEMO_PASSWORD = "secret1"
DEMO_ROWS = 3  # the demo user's cloud watchlist

# React keeps its own copy of a field's value: set it the way typing does.
TYPE_INTO = """
const [selector, value] = arguments;
const field = document.querySelector(selector);
const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
field.dispatchEvent(new Event('input', {bubbles: true}));
"""

ROWS_SHOWN = f"document.querySelectorAll('[data-watchlist-row]').length === {DEMO_ROWS}"


def fill_sign_in_form(page) -> None:
    """Opens "我的" and types the demo user's phone and password into its form."""
    page.wait_for("document.querySelector('.empty-state')")
    page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
    page.wait_for("document.querySelector('.phone-auth-form') && "
                  "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
    page.execute(TYPE_INTO, "input[type=tel]", DEMO_PHONE)
    page.execute(TYPE_INTO, "input[type=password]", DEMO_PASSWORD)


def submit_sign_in(page, until: str = ROWS_SHOWN) -> None:
    """Sends the filled form and waits until the panel is gone and `until` holds
    (by default: the demo user's cloud rows are shown)."""
    page.execute("document.querySelector('.auth-submit').click();")
    page.wait_for(f"!document.querySelector('.phone-auth-form') && ({until})")


def sign_in(page, until: str = ROWS_SHOWN) -> None:
    """Signs the demo user in through "我的" and waits for the cloud rows."""
    fill_sign_in_form(page)
    submit_sign_in(page, until)


def open_row_menu(page, asset_id: str) -> None:
    """Opens the context menu of the watchlist row of `asset_id` ("sh:600519")."""
    page.execute("""
        const row = document.querySelector(`[data-watchlist-row="${arguments[0]}"]`);
        const box = row.getBoundingClientRect();
        row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
                                                         clientX: box.left + 40, clientY: box.top + 8}));""", asset_id)
    page.wait_for("document.querySelector('.context-menu')")


def crop_to_window(desktop: harness.Desktop, path: str, page, title: str = "Tavelund") -> None:
    """Cuts a full-screen picture down to the client area of the main window
    with this title."""
    width, height = page.execute("return [window.innerWidth, window.innerHeight];")
    if not desktop.viewable_windows(title):
        return
    x, y, _ = desktop.window_origin(title)
    subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path], check=True)
