"""The demo (scripts/launch --demo, as scripts/run --demo starts it) is a world
of its own: its folders live under the user's data folder in tavelund-demo,
so a run signed in with the demo account, with its edits synced to the demo's
cloud, leaves every file of the user's own Tavelund as it was; its services
keep their state there, so the next start comes back signed in with the
edits (and --reset starts afresh); its settings name every service address on loopback; it has its own application id, so it starts beside a running Tavelund;
and without a display it says where its window is and starts no
accessibility bus."""

import fcntl
import hashlib
import json
import os
import re
import shlex
import signal
import subprocess
import urllib.request

import harness
import signed_in
from signed_in import TYPE_INTO

LAUNCH = os.path.join(harness.ROOT, "scripts", "launch")
# The demo's window says whose it is.
DEMO_TITLE = "Tavelund 演示"
FAKE = os.path.join(os.path.dirname(harness.EXE), "fake-data-server")
# The page's stored lists: the signed-out one and each account's cloud copy.
# The user's own Tavelund's start-at-login entry.
USERS_ENTRY = "[Desktop Entry]\nType=Application\nName=Tavelund\nExec=\"/opt/tavelund/tavelund\" \"--hidden\"\n"
STORED_LISTS = ("return Object.keys(localStorage).filter((k) => k.startsWith('tavelund_watchlist'))"
                ".map((k) => localStorage.getItem(k)).join('\\n');")


def folder_bytes(*roots: str, skip: str) -> dict:
    """Every file under the roots (but `skip`) with a digest of its bytes."""
    found = {}
    for root in roots:
        for path, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if os.path.join(path, d) != skip]
            for name in files:
                full = os.path.join(path, name)
                with open(full, "rb") as f:
                    found[full] = hashlib.sha256(f.read()).hexdigest()
    return found


def files_held_open(*roots: str, skip: str) -> list[str]:
    """Files under the roots (but `skip`) that a running process holds open
    (a web engine's storage process writes its databases until it ends)."""
    held = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            targets = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        except OSError:
            continue
        held += [t for t in targets if any(t.startswith(root + os.sep) for root in roots)
                 and not t.startswith(skip + os.sep)]
    return held


class DemoWorldTest(harness.TestCase):

    def demo_home(self) -> str:
        return os.path.join(self.desktop.data_home, "tavelund-demo")

    def demo_quit(self) -> bool:
        """Whether no demo holds its folder's lock (scripts/launch's own)."""
        fd = os.open(self.demo_home(), os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(fd)

    def launch_env(self, env: dict) -> dict:
        return dict(env, TAVELUND_EXE=harness.EXE, TAVELUND_FAKE_DATA_SERVER=FAKE)

    def demo_driver(self):
        """A WebDriver session on the demo as scripts/launch starts it."""
        wrapper = os.path.join(self.desktop.tmp, "demo.sh")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexport TAVELUND_EXE={shlex.quote(harness.EXE)} TAVELUND_FAKE_DATA_SERVER={shlex.quote(FAKE)}\n"
                    f'exec {shlex.quote(LAUNCH)} --demo "$@"\n')
        os.chmod(wrapper, 0o755)
        return self.desktop.driver(binary=wrapper)

    def demo_api(self, path: str):
        """What the demo's services answer, or None while they do not (a slow
        answer on a busy machine is a "not yet" to the wait around it)."""
        with open(os.path.join(self.demo_home(), "services", "port")) as f:
            port = f.readline().strip()
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api{path}", timeout=10) as reply:
                return json.load(reply)
        except (OSError, ValueError):
            return None

    def start_demo(self, env: dict, *args: str) -> subprocess.Popen:
        log = open(os.path.join(self.desktop.tmp, f"launch-{len(os.listdir(self.desktop.tmp))}.log"), "w+")
        self.addCleanup(log.close)
        proc = subprocess.Popen([LAUNCH, "--demo", *args], env=self.launch_env(env), stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        proc.log = log

        def stop():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(15)
        proc.stop = stop
        self.addCleanup(stop)
        return proc

    def test_a_demo_run_leaves_the_users_files_alone_and_the_next_start_is_signed_in_with_its_edits(self):
        # The user's own Tavelund, signed in to the user's own service, with its stored list.
        user_services = signed_in.FakeServices()
        self.addCleanup(user_services.close)
        with self.desktop.driver(settings=user_services.settings) as page:
            signed_in.sign_in(page)
            stored = page.execute(STORED_LISTS)
        self.assertIn("600519", stored)
        roots = (self.desktop.data_home, self.desktop.config_home, self.desktop.cache_home)
        # The user's Tavelund is done with its files once no process of it holds one.
        harness.wait_until(lambda: not files_held_open(*roots, skip=self.demo_home()), timeout=60, what="the user's files let go")
        before = folder_bytes(*roots, skip=self.demo_home())
        self.assertTrue(any("cn.vantrelo.tavelund" in path for path in before), before)

        with self.demo_driver() as page:
            signed_in.sign_in(page)
            page.execute("document.querySelector('.nav-search').click();")
            page.wait_for("document.querySelector('.search-input')")
            page.execute(TYPE_INTO, ".search-input", "000001")
            page.wait_for("[...document.querySelectorAll('.search-result-row')].some((r) => "
                          "r.querySelector('.search-result-name').textContent === '平安银行')", timeout=20)
            page.execute("[...document.querySelectorAll('.search-result-row')]"
                         ".find((r) => r.querySelector('.search-result-name').textContent === '平安银行')"
                         ".querySelector('.search-add-btn').click();")
            page.execute("document.querySelector('.search-close-btn').click();")
            page.wait_for("document.querySelector('[data-watchlist-row=\"sz:000001\"]')", timeout=20)
            harness.wait_until(lambda: any(c["symbol"] == "000001" for c in (self.demo_api("/_fake/watchlist") or {}).get("codes", [])),
                               timeout=30, what="the edit in the demo's cloud list")
            demo_stored = page.execute(STORED_LISTS)
        self.assertIn("000001", demo_stored)

        # Byte for byte: no file of the user's own Tavelund changed, came or went.
        self.assertEqual(folder_bytes(*roots, skip=self.demo_home()), before)
        for folder in ("data/cn.vantrelo.tavelund.demo", "services/account.json"):
            self.assertTrue(os.path.exists(os.path.join(self.demo_home(), folder)), folder)

        # The next start: signed in, with the edit, without the form.
        with self.demo_driver() as page:
            # Its settings name every service address on loopback, the TDX server's too.
            with open(os.path.join(self.demo_home(), "services", "settings.json")) as f:
                demo_settings = json.load(f)
            for key in harness.loopback_settings():
                self.assertRegex(demo_settings.get(key, ""), r"^(https?://)?127\.0\.0\.1:\d+(/|$)", key)
            page.wait_for("document.querySelector('[data-watchlist-row=\"sz:000001\"]') && "
                          "document.querySelectorAll('[data-watchlist-row]').length === 4", timeout=30)
            self.assertFalse(page.execute("return !!document.querySelector('.phone-auth-form');"))
            page.wait_for("![...document.querySelectorAll('[data-watchlist-row]')].some((r) => "
                          "r.textContent.includes('--'))", timeout=30)
            page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
            signed_in.crop_to_window(self.desktop, page.screenshot("demo-world-second-start"), page, DEMO_TITLE)
        self.assertEqual(folder_bytes(*roots, skip=self.demo_home()), before)

        # --reset: the demo's folder afresh (a start that ends at once is enough to see it),
        # once the demo that ran has let its folder go.
        harness.wait_until(self.demo_quit, timeout=60, what="the demo quit")
        done = subprocess.run([LAUNCH, "--demo", "--reset"], env=dict(self.launch_env(self.desktop.env()),
                                                                      TAVELUND_EXE="/bin/true"),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("started afresh", done.stderr)
        with open(os.path.join(self.demo_home(), "services", "account.json")) as f:
            self.assertEqual(json.load(f)["core"]["sessions"], [])
        self.assertFalse(os.path.exists(os.path.join(self.demo_home(), "data", "cn.vantrelo.tavelund.demo")))
        self.assertEqual(folder_bytes(*roots, skip=self.demo_home()), before)

    def test_a_cut_state_file_is_kept_aside_and_the_message_says_how_to_start_afresh(self):
        # A start that ends at once (no window) is enough: the services come first.
        env = dict(self.launch_env(self.desktop.env()), TAVELUND_EXE="/bin/true")
        first = subprocess.run([LAUNCH, "--demo"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(first.returncode, 0, first.stderr)
        state = os.path.join(self.demo_home(), "services", "account.json")
        with open(state, "rb") as f:
            whole = f.read()
        # Cut in half, as a full disk leaves it.
        with open(state, "wb") as f:
            f.write(whole[:len(whole) // 2])

        cut = subprocess.run([LAUNCH, "--demo"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(cut.returncode, 1, cut.stderr)
        self.assertIn(f"cannot use the kept state {state}", cut.stderr)
        self.assertIn(f"{shlex.quote(LAUNCH)} --demo --reset starts the demo afresh", cut.stderr)
        aside = re.search(r"it is kept as (\S+)", cut.stderr)
        self.assertIsNotNone(aside, cut.stderr)
        with open(aside.group(1), "rb") as f:
            self.assertEqual(f.read(), whole[:len(whole) // 2])

        # The way it names starts afresh and leaves the kept file where it was.
        fresh = subprocess.run([LAUNCH, "--demo", "--reset"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(fresh.returncode, 0, fresh.stderr)
        with open(state) as f:
            self.assertEqual(json.load(f)["core"]["sessions"], [])
        self.assertTrue(os.path.exists(aside.group(1)))

    def test_a_demo_starts_beside_a_running_tavelund(self):
        user_services = signed_in.FakeServices()
        self.addCleanup(user_services.close)
        normal = self.desktop.launch(settings=user_services.settings)
        self.addCleanup(normal.stop)
        env = self.desktop.env()
        harness.wait_until(lambda: harness.bus_has_owner(env, "cn.vantrelo.tavelund") and
                           len(self.desktop.viewable_windows()) == 1, what="the user's Tavelund")

        users_window = self.desktop.viewable_windows()[0]["id"]
        demo = self.start_demo(env)
        harness.wait_until(lambda: harness.bus_has_owner(env, "cn.vantrelo.tavelund.demo") and
                           len(self.desktop.viewable_windows(DEMO_TITLE)) == 1, timeout=60,
                           what="the demo's window beside it")
        self.assertTrue(normal.alive())
        output = harness.read_log(demo.log)
        self.assertIn("sign in with 13800138000 / secret1", output)
        self.assertIn(self.demo_home(), output)
        # A task bar tells them apart by their titles (read from the X server:
        # there is no window manager here to draw title bars).
        demo_window = self.desktop.viewable_windows(DEMO_TITLE)[0]["id"]
        self.assertEqual([w["id"] for w in self.desktop.viewable_windows()], [users_window])
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Tavelund 演示"', self.desktop.xprop(demo_window, "_NET_WM_NAME"))
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Tavelund"', self.desktop.xprop(users_window, "_NET_WM_NAME"))
        # Side by side (there is no window manager to place them), each once its page is drawn.
        subprocess.run(["xdotool", "windowmove", demo_window, "440", "0"], env=env, check=True)
        for wid in (users_window, demo_window):
            harness.wait_until(lambda: self.colours_of(wid) > 50, timeout=60, what=f"window {wid} drawn")
        self.desktop.screenshot("demo-beside-tavelund")

        # A second demo start shows the running demo: no second window, no second set of services.
        again = self.start_demo(env)
        self.assertEqual(again.wait(60), 0, harness.read_log(again.log))
        self.assertIn("it runs already", harness.read_log(again.log))
        self.assertEqual(len(self.desktop.viewable_windows()) + len(self.desktop.viewable_windows(DEMO_TITLE)), 2)
        demo.stop()
        self.assertTrue(normal.alive())

    def test_without_a_display_the_demo_says_where_its_window_is_and_starts_no_accessibility_bus(self):
        env = {k: v for k, v in self.desktop.env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GTK_A11Y")}
        demo = self.start_demo(env)
        line = harness.wait_until(
            lambda: re.search(r"DISPLAY=(:\d+) XAUTHORITY=(\S+) ", harness.read_log(demo.log)), timeout=60,
            what="the virtual display's name")
        virtual = dict(env, DISPLAY=line.group(1), XAUTHORITY=line.group(2))

        def window_shown() -> bool:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{DEMO_TITLE}$"], env=virtual,
                                   capture_output=True, text=True).stdout.split()
            return bool(found)
        harness.wait_until(window_shown, timeout=60, what="the demo's window on the virtual display")
        output = harness.read_log(demo.log)
        self.assertIn("the window is on the virtual display " + line.group(1), output)
        self.assertIn("sign in with 13800138000 / secret1", output)
        self.assertNotIn("SpiRegistry", output)
        self.assertEqual(self.processes_of(demo.pid, "at-spi"), [])
        demo.stop()

    def test_without_a_display_a_second_demo_start_shows_the_running_demo(self):
        env = {k: v for k, v in self.desktop.env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GTK_A11Y")}
        first = self.start_demo(env, "--hidden")
        session_file = os.path.join(self.demo_home(), "virtual-session")

        def session():
            with open(session_file) as f:
                lines = f.read().splitlines()
            return lines if len(lines) == 3 else None
        display, authority, bus = harness.wait_until(lambda: os.path.exists(session_file) and session(), timeout=60,
                                                     what="the demo's virtual display and bus noted")
        virtual = dict(env, DISPLAY=display, XAUTHORITY=authority, DBUS_SESSION_BUS_ADDRESS=bus)
        harness.wait_until(lambda: harness.bus_has_owner(virtual, "cn.vantrelo.tavelund.demo"), timeout=60,
                           what="the demo on its bus")

        def shown() -> bool:
            return bool(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{DEMO_TITLE}$"], env=virtual,
                                       capture_output=True, text=True).stdout.split())
        self.assertFalse(shown())
        # Its status item says whose it is (no panel there: asked of the item itself).
        item = self.item_properties(virtual, ("Id", "Title", "IconName"))
        self.assertEqual(item, {"Id": "cn.vantrelo.tavelund.demo", "Title": "Tavelund 演示",
                                "IconName": "cn.vantrelo.tavelund.demo"})

        again = self.start_demo(env)
        self.assertEqual(again.wait(60), 0, harness.read_log(again.log))
        output = harness.read_log(again.log)
        self.assertIn("it runs already; showing its window", output)
        self.assertNotIn("no display found", output)
        # The running demo shows its window on its one virtual display.
        harness.wait_until(shown, timeout=30, what="the running demo's window shown")
        self.assertEqual(len(self.processes_of(first.pid, "Xvfb ")), 1)
        self.assertEqual(first.poll(), None)
        first.stop()
        self.assertFalse(os.path.exists(session_file))

    def test_the_demos_start_at_login_is_an_entry_of_its_own_that_starts_the_demo(self):
        autostart = os.path.join(self.desktop.config_home, "autostart")
        os.makedirs(autostart)
        users_entry = os.path.join(autostart, "cn.vantrelo.tavelund.desktop")
        with open(users_entry, "w") as f:
            f.write(USERS_ENTRY)
        row = ("[...document.querySelectorAll('.user-form-row')]"
               ".find((r) => r.querySelector('.user-form-label')?.textContent === '开机自动启动')")
        switch = f"{row}?.querySelector('[role=switch]')"
        with self.demo_driver() as page:
            signed_in.sign_in(page)
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
            page.wait_for(f"{switch} && !{row}.classList.contains('user-form-row-disabled')")
            self.assertEqual(page.execute(f"return {switch}.getAttribute('aria-checked');"), "false")
            self.press_in_demo(page, switch)
            page.wait_for(f"{switch}.getAttribute('aria-checked') === 'true' && "
                          f"!{row}.classList.contains('user-form-row-disabled')", timeout=20)
            page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
            signed_in.crop_to_window(self.desktop, page.screenshot("demo-start-at-login"), page, DEMO_TITLE)

        # In the session's own autostart folder, beside the user's entry, which stays as it was.
        self.assertEqual(sorted(os.listdir(autostart)), ["cn.vantrelo.tavelund.demo.desktop", "cn.vantrelo.tavelund.desktop"])
        with open(users_entry) as f:
            self.assertEqual(f.read(), USERS_ENTRY)
        with open(os.path.join(autostart, "cn.vantrelo.tavelund.demo.desktop")) as f:
            entry = f.read()
        self.assertIn("\nName=Tavelund 演示\n", entry)
        exec_line = next(line for line in entry.splitlines() if line.startswith("Exec="))
        self.assertEqual(exec_line, f'Exec="{LAUNCH}" "--demo" "--hidden"')

        # What the session runs at login starts the demo, hidden, with the user's own environment.
        harness.wait_until(self.demo_quit, timeout=60, what="the demo quit")
        login = subprocess.Popen(shlex.split(exec_line[len("Exec="):]), env=self.desktop.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (os.killpg(login.pid, signal.SIGTERM) if login.poll() is None else None, login.wait(30)))
        harness.wait_until(lambda: harness.bus_has_owner(self.desktop.env(), "cn.vantrelo.tavelund.demo"), timeout=60,
                           what="the demo started as at login")
        self.assertEqual(self.desktop.viewable_windows(DEMO_TITLE), [])
        self.assertFalse(harness.bus_has_owner(self.desktop.env(), "cn.vantrelo.tavelund"))

    def press_in_demo(self, page, element: str) -> None:
        """A whole pointer press in the middle of an element (a script
        expression) of the demo's window."""
        box = page.execute(f"const r = ({element}).getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];")
        x, y, _ = self.desktop.window_origin(DEMO_TITLE)
        self.desktop.pointer_press(x + round(box[0]), y + round(box[1]))

    @staticmethod
    def item_properties(env: dict, names: tuple) -> dict:
        """Properties of the one status item on the bus `env` names."""
        def send(*args: str) -> str:
            return subprocess.run(["dbus-send", "--session", "--print-reply", *args], env=env, capture_output=True,
                                  text=True, timeout=30).stdout
        item = harness.wait_until(lambda: re.search(r'"(org\.kde\.StatusNotifierItem-[^"]+)"', send(
            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")),
            what="the status item on the bus").group(1)
        found = {}
        for name in names:
            reply = send("--dest=" + item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                         "string:org.kde.StatusNotifierItem", "string:" + name)
            found[name] = reply.split("variant", 1)[1].strip().split(" ", 1)[1].strip('"')
        return found

    def colours_of(self, wid: str) -> int:
        """How many colours a window shows (a page not drawn yet shows one)."""
        shot = subprocess.run(["import", "-window", wid, "png:-"], env=self.desktop.env(), capture_output=True,
                              timeout=30).stdout
        counted = subprocess.run(["identify", "-format", "%k", "png:-"], input=shot, capture_output=True, timeout=30)
        return int(counted.stdout or b"0")

    @staticmethod
    def processes_of(launcher: int, name: str) -> list[str]:
        """Command lines of the processes of a launcher's session, or of the
        session its app runs in (one of its own), whose command contains `name`."""
        def stat_of(pid: str) -> list[str]:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()
        sessions = {launcher}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                fields = stat_of(pid)
            except OSError:
                continue
            if int(fields[1]) == launcher:
                sessions.add(int(fields[3]))
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if int(stat_of(pid)[3]) not in sessions:
                    continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if name in command:
                found.append(command)
        return found

if __name__ == "__main__":
    harness.main()
