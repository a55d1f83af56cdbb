"""The demo starts on its own services or not at all (scripts/launch --demo),
tried with the kept state a disk, a crash or a busy machine can leave: a
pipe at the state's name starts no app and asks for no name, in a network
of loopback alone with a name server that logs every name; a large state
that takes a while to read starts the app, on the services' own settings
only; a state nested too deep and a folder at its name are refused and kept
aside, and the line names --reset. Services that never answer are given up
after two minutes and ended even when they ignore SIGTERM; a start that is
stopped while it waits ends them too; settings that name an address beyond
the machine start nothing, and the app itself refuses settings that reach
beyond it however they are written or left out, asking for no name. Two
starts at once or a second apart show one demo, on live services, asking
for no name. A stop of the launcher ends its app, then the services; services
killed while they read keep the state where it was. States kept aside in one
second each keep a name of their own, owner-only; and a start at login
(--hidden) that cannot start shows its line in the failure window."""

import hashlib
import json
import os
import re
import shlex
import signal
import stat
import subprocess
import sys
import time
import unittest
import urllib.request

import harness

LAUNCH = os.path.join(harness.ROOT, "scripts", "launch")
FAKE = os.path.join(os.path.dirname(harness.EXE), "fake-data-server")
AFRESH = f"{shlex.quote(LAUNCH)} --demo --reset starts the demo afresh"
LOOPBACK = re.compile(r"^(?:[a-z]+://)?(?:127\.0\.0\.1|localhost|\[::1\])(?::\d+)?(?:/|$)")


def box_command() -> list[str]:
    """The end-to-end stage's loopback-only box, as scripts/test starts it."""
    with open(os.path.join(harness.ROOT, "scripts", "test")) as f:
        words = re.search(r"^box=\((.*)\)$", f.read(), re.MULTILINE).group(1).split()
    return [*words, os.path.join(harness.HERE, "loopback-only")]


def boxes_allowed() -> bool:
    return os.geteuid() == 0 and subprocess.run([*box_command()[:-1], "true"], capture_output=True).returncode == 0


def demo_lines(text: str) -> list[str]:
    return [line for line in text.splitlines() if line.startswith("tavelund: demo: ")]


def answer(url: str):
    """The JSON a service answers, or None while it does not answer (services
    rewriting a large state answer late on a busy machine: not yet)."""
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            return json.load(reply)
    except (OSError, ValueError):
        return None


def processes() -> list[tuple[int, int, str, str]]:
    """(pid, parent, executable, command line) of every process."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
            exe = os.path.realpath(f"/proc/{pid}/exe")
        except OSError:
            continue
        found.append((int(pid), parent, exe, command))
    return found


def descendants(pid: int) -> list[int]:
    table = processes()
    found, frontier = [], [pid]
    while frontier:
        children = [p for p, parent, _, _ in table if parent in frontier]
        found += children
        frontier = children
    return found


def pid_alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class DemoStartTest(harness.TestCase):

    def setUp(self):
        super().setUp()
        self.home = os.path.join(self.desktop.data_home, "tavelund-demo")
        self.state = os.path.join(self.home, "services", "account.json")
        self.marker = os.path.join(self.desktop.tmp, "app-started")

    def script(self, name: str, text: str, shell: str = "/bin/bash") -> str:
        path = os.path.join(self.desktop.tmp, name)
        with open(path, "w") as f:
            f.write(f"#!{shell}\n" + text)
        os.chmod(path, 0o755)
        return path

    def app(self, then_run: bool) -> str:
        """The executable as the launcher starts it, noting that it started
        and with which settings (then the real one, or nothing more)."""
        # Whole or not at all: written aside, then renamed into place.
        marker = shlex.quote(self.marker)
        record = (f'{{ echo "$TAVELUND_SETTINGS"; cat "$TAVELUND_SETTINGS"; }} >{marker}.partial 2>&1\n'
                  f'mv {marker}.partial {marker}\n')
        return self.script("app", record + (f'exec {shlex.quote(harness.EXE)} "$@"\n' if then_run else "exit 0\n"))

    def env(self, app: str, fake: str = FAKE, display: bool = True, **extra) -> dict:
        env = self.desktop.env(extra=extra)
        if not display:
            env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return dict(env, TAVELUND_EXE=app, TAVELUND_FAKE_DATA_SERVER=fake)

    def launch(self, env: dict, *args: str, timeout: float = 60) -> subprocess.CompletedProcess:
        return subprocess.run([LAUNCH, "--demo", *args], env=env, capture_output=True, text=True, timeout=timeout)

    def first_start(self) -> None:
        """The demo's folder and its services' kept state, as a first run leaves them."""
        first = self.launch(self.env("/bin/true"))
        self.assertEqual(first.returncode, 0, first.stderr)

    def enlarge_state(self, users: int) -> None:
        """Other users before the demo's own in its kept state: about 100 MB
        for 900 000, seconds to read, more on a busy machine."""
        with open(self.state) as f:
            text = f.read()
        at = text.index('"users": [') + len('"users": [')
        with open(self.state, "w") as f:
            f.write(text[:at])
            for i in range(users):
                f.write(f'{{"id": "u-{i}", "phone": "139{i:08d}", "email": "user{i}@tavelund.test", '
                        '"password": "secret1"}, ')
            f.write(text[at:])

    def in_box(self, scenario: str, *args: str, timeout: float = 400) -> tuple[dict, str]:
        """Runs one of this file's scenarios in the loopback-only box, on a
        session bus of the box's own, without a display (the demo takes a
        virtual one of its own there, or the scenario starts one); returns
        what it found and the box's standard error."""
        result = os.path.join(self.desktop.tmp, f"{scenario}.json")
        env = dict(self.env(harness.EXE, display=False), LOOPBACK_ONLY_KEEP=self.desktop.tmp, DEMO_BOX_RESULT=result)
        bus = ["dbus-run-session", "--config-file=" + os.path.join(harness.HERE, "session.conf"), "--"]
        box = subprocess.Popen([*box_command(), *bus, "/usr/bin/python3", os.path.abspath(__file__), "--in-box",
                                scenario, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
        try:
            _, err = box.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(box.pid, signal.SIGTERM)
            _, err = box.communicate(timeout=30)
            self.fail(f"{scenario}: the box did not end within {timeout} s: {err}")
        self.assertNotIn("names were looked up", err)
        self.assertEqual(box.returncode, 0, err)
        with open(result) as f:
            return json.load(f), err

    def asides(self) -> list[str]:
        parent = os.path.dirname(self.home)
        return sorted(os.path.join(parent, n) for n in os.listdir(parent) if n.startswith("tavelund-demo-account-"))

    def assert_refused_and_kept_aside(self, run, kind: int, what: str) -> str:
        """One line naming --reset, the state aside (owner-only, of its kind), no app."""
        self.assertNotEqual(run.returncode, 0, run.stderr)
        lines = demo_lines(run.stderr)
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertTrue(lines[0].endswith(AFRESH), lines[0])
        self.assertIn(f"cannot start on their kept state {self.state}", lines[0])
        asides = self.asides()
        self.assertEqual(len(asides), 1, (asides, run.stderr))
        self.assertIn(f"it is kept as {asides[0]} and", lines[0])
        info = os.lstat(asides[0])
        self.assertEqual(stat.S_IFMT(info.st_mode), kind, what)
        self.assertEqual(info.st_mode & 0o077, 0, f"{what} kept aside with mode {info.st_mode:o}")
        self.assertFalse(os.path.lexists(self.state), what)
        self.assertFalse(os.path.exists(self.marker), f"{what}: the app started")
        return asides[0]

    @unittest.skipUnless(boxes_allowed(), "needs root and namespaces for a network of its own")
    def test_with_a_pipe_at_its_state_the_app_never_starts_and_no_name_is_looked_up(self):
        self.first_start()
        os.remove(self.state)
        os.mkfifo(self.state, 0o600)
        # No display: in its network the demo runs on a virtual one of its own,
        # as it would anywhere without one. What runs in the box once the
        # launcher has ended is listed there (its pid namespace ends the rest).
        procs = os.path.join(self.desktop.tmp, "left")
        script = f'{shlex.quote(LAUNCH)} --demo; status=$?; sleep 1; ps -e -o pid=,args= >{shlex.quote(procs)}; exit $status'
        started = time.monotonic()
        # The box keeps this test's folder, where the app, its marker and the list are.
        env = dict(self.env(self.app(then_run=True), display=False), LOOPBACK_ONLY_KEEP=self.desktop.tmp)
        box = subprocess.Popen([*box_command(), "bash", "-c", script], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = box.communicate(timeout=150)
        except subprocess.TimeoutExpired:
            os.killpg(box.pid, signal.SIGTERM)
            out, err = box.communicate(timeout=30)
            self.fail(f"the launcher did not end within two and a half minutes: {err}")
        self.assertLess(time.monotonic() - started, 150)
        self.assertNotIn("names were looked up", err)
        self.assertFalse(os.path.exists(self.marker), "the app started")
        self.assert_refused_and_kept_aside(subprocess.CompletedProcess([], box.returncode, out, err), stat.S_IFIFO,
                                           "a pipe")
        self.assertIn("it is not a file", err)
        with open(procs) as f:
            left = [line for line in f.read().splitlines()
                    if not re.search(r"loopback-only|dns_log\.py|ps -e -o|bash -c ", line)]
        self.assertEqual(left, [], "left running in the box")

    def test_a_large_state_read_slowly_starts_the_app_on_the_services_own_settings(self):
        self.first_start()
        self.enlarge_state(900000)
        log = open(os.path.join(self.desktop.tmp, "launch.log"), "w+")
        self.addCleanup(log.close)
        demo = subprocess.Popen([LAUNCH, "--demo"], env=self.env(self.app(then_run=True)), stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)

        def stop():
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGTERM)
                demo.wait(30)
        self.addCleanup(stop)
        try:
            harness.wait_until(lambda: os.path.exists(self.marker) and os.path.getsize(self.marker) > 0, timeout=150,
                               what="the app started")
        except harness.Failure as failure:
            raise harness.Failure(f"{failure}; the launcher wrote: {harness.read_log(log)!r}") from None
        # Started on the file the services wrote, whole, naming each address of the app on loopback.
        with open(self.marker) as f:
            named, text = f.read().split("\n", 1)
        self.assertEqual(named, os.path.join(self.home, "services", "settings.json"))
        settings = json.loads(text)
        for key, _default, kind in harness.setting_registry():
            if kind in harness.ADDRESS_KINDS:
                self.assertRegex(settings.get(key, ""), LOOPBACK, key)
        # The app reaches them there.
        with open(os.path.join(self.home, "services", "port")) as f:
            port = f.readline().strip()

        harness.wait_until(lambda: (answer(f"http://127.0.0.1:{port}/api/_fake/requests") or {}).get("requests"),
                           timeout=120, what="the app's first request to its services")
        self.assertIn(f"demo services on http://127.0.0.1:{port}", harness.read_log(log))
        stop()

    @unittest.skipUnless(boxes_allowed(), "needs root and namespaces for a network of its own")
    def test_two_starts_at_once_or_a_second_apart_show_one_demo_on_live_services_and_ask_for_no_name(self):
        self.first_start()
        # Seconds to read, so that the second start comes while the first waits.
        self.enlarge_state(900000)
        for apart, where in (("0", "display"), ("1", "display"), ("0", "virtual display")):
            with self.subTest(apart=apart, on=where):
                found, err = self.in_box("two_starts", apart, where)
                sys.stderr.write(f"two starts {apart} s apart on a {where}: {json.dumps(found)[:3000]}\n")
                self.assertTrue(found["first_waits"], "the first start's services were ready before the second came")
                # One start shows the other's window and ends (a second later: the second one).
                self.assertEqual(len(found["ended"]), 1, found)
                ended = found["ended"][0]
                self.assertEqual(ended["status"], 0, found)
                self.assertIn("tavelund: demo: it runs already; showing its window", ended["output"])
                if apart == "1":
                    self.assertEqual(ended["which"], 1, found)
                # The window that stays is the other start's, and its services answer it.
                self.assertTrue(found["requests"], found)
                self.assertEqual(found["apps"], 1, found)
                self.assertTrue(found["stays_on"], found)
                self.assertTrue(found["services_answer"], found)
                self.assertEqual(found["left"], [], found)

    @unittest.skipUnless(boxes_allowed(), "needs root and namespaces for a network of its own")
    def test_settings_that_escape_or_leave_out_an_address_end_with_the_line_and_ask_for_no_name(self):
        # Services that answer, with settings the launcher's own look passes.
        self.script("stand-in", """
import http.server, os, sys
out = sys.argv[sys.argv.index("--settings-out") + 1]
with open(out + ".partial", "w") as f:
    f.write(os.environ["DEMO_SETTINGS_TEXT"])
os.replace(out + ".partial", out)
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
print(server.server_address[1], flush=True)
server.serve_forever()
""", shell="/usr/bin/python3")
        found, err = self.in_box("settings")
        said = {
            "slashes escaped": 'name account.base_url "https://example.com", which lies beyond this machine',
            "a colon escaped": 'name account.base_url "https://example.com", which lies beyond this machine',
            "no address": 'leave out account.base_url, whose built-in "https://api.vantrelo.cn/api" lies beyond',
            "the account alone": 'leave out updater.host, whose built-in "https://update.vantrelo.cn" lies beyond',
        }
        self.assertEqual(sorted(found), sorted(said))
        for name, run in found.items():
            with self.subTest(name):
                self.assertEqual(run["status"], 101, run["output"])
                line = demo_lines(run["output"])[-1]
                self.assertIn(said[name], line)
                self.assertTrue(line.endswith(AFRESH), line)
                self.assertEqual(run["left"], [], run)

    def test_a_stop_of_the_launcher_ends_its_app_then_its_services_with_its_line(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                log = open(os.path.join(self.desktop.tmp, f"stop-{sig.name}.log"), "w+")
                self.addCleanup(log.close)
                demo = subprocess.Popen([LAUNCH, "--demo"], env=self.env(harness.EXE), stdout=log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
                self.addCleanup(lambda d=demo: d.poll() is None and os.killpg(d.pid, signal.SIGKILL))
                port_file = os.path.join(self.home, "services", "port")
                harness.wait_until(lambda: os.path.exists(port_file) and (answer(
                    f"http://127.0.0.1:{demo_port(self.desktop.env())}/api/_fake/requests") or {}).get("requests"),
                    timeout=120, what="the app's first request to its services")
                exe = os.path.realpath(harness.EXE)
                # This launcher's app: the stage's other tests run the same executable.
                app = harness.wait_until(lambda: [p for p, _, e, _ in processes()
                                                  if e == exe and p in descendants(demo.pid)], what="the app")
                started = [*descendants(demo.pid), *(p for a in app for p in descendants(a))]
                self.assertTrue(any("WebKitWebProcess" in c for p, _, _, c in processes() if p in started), started)
                os.kill(demo.pid, sig)
                self.assertEqual(demo.wait(60), 1, harness.read_log(log))
                self.assertEqual(demo_lines(harness.read_log(log))[-1],
                                 f"tavelund: demo: stopped by {sig.name}; its app and its services are ended")
                left = [c for p, _, _, c in processes() if p in started and pid_alive(p)]
                self.assertEqual(left, [], "left running")

    def test_services_killed_while_they_read_keep_the_state_where_it_was(self):
        self.first_start()
        self.enlarge_state(900000)
        with open(self.state, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        log = open(os.path.join(self.desktop.tmp, "killed.log"), "w+")
        self.addCleanup(log.close)
        demo = subprocess.Popen([LAUNCH, "--demo"], env=self.env(self.app(then_run=False)), stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(lambda: demo.poll() is None and os.killpg(demo.pid, signal.SIGKILL))
        fake = os.path.realpath(FAKE)
        services = harness.wait_until(lambda: [p for p, parent, e, _ in processes() if parent == demo.pid and e == fake],
                                      what="the services")[0]
        port_file = os.path.join(self.home, "services", "port")
        os.kill(services, signal.SIGKILL)
        # Still reading: they had not told their port.
        self.assertFalse(os.path.exists(port_file) and os.path.getsize(port_file), "the read was over before the kill")
        self.assertEqual(demo.wait(60), 1, harness.read_log(log))
        line = demo_lines(harness.read_log(log))[-1]
        self.assertEqual(line, f"tavelund: demo: its services did not start (they ended by SIGKILL); their kept state "
                               f"{self.state} stays where it is: start again, or {AFRESH}")
        self.assertEqual(self.asides(), [])
        with open(self.state, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)
        self.assertFalse(os.path.exists(self.marker))

    def test_a_state_nested_too_deep_or_a_folder_at_its_name_is_kept_aside_and_the_line_names_reset(self):
        deep = '{"core": {"users": [' + "[" * 100000 + "]" * 100000 + ']}, "modules": {}}'

        def write_deep():
            with open(self.state, "w") as f:
                f.write(deep)
        cases = [
            ("nested 100 000 deep", stat.S_IFREG, write_deep, "nested deeper than 256 levels"),
            ("a folder", stat.S_IFDIR, lambda: os.mkdir(self.state), "it is a folder"),
        ]
        self.first_start()
        for name, kind, make, said in cases:
            with self.subTest(name):
                for aside in self.asides():
                    subprocess.run(["rm", "-rf", aside], check=True)
                if os.path.isfile(self.state):
                    os.remove(self.state)
                make()
                run = self.launch(self.env(self.app(then_run=False)))
                self.assertIn(said, run.stderr)
                aside = self.assert_refused_and_kept_aside(run, kind, name)
                if kind == stat.S_IFREG:
                    with open(aside) as f:
                        self.assertEqual(f.read(), deep)
                # The next start is a fresh one.
                again = self.launch(self.env("/bin/true"))
                self.assertEqual(again.returncode, 0, again.stderr)

    def test_states_kept_aside_in_one_second_each_keep_a_name_of_their_own(self):
        # Services that refuse every kept state, and a clock that stays in one second.
        refusing = self.script("refusing", 'echo "fake-data-server: cannot use the kept state" >&2; exit 3\n')
        clock = os.path.join(self.desktop.tmp, "clock")
        os.mkdir(clock)
        with open(os.path.join(clock, "date"), "w") as f:
            f.write("#!/bin/sh\necho 20261216T023000Z\n")
        os.chmod(os.path.join(clock, "date"), 0o755)
        env = self.env(self.app(then_run=False), fake=refusing)
        env["PATH"] = clock + os.pathsep + env["PATH"]
        os.makedirs(os.path.dirname(self.state))
        for n in range(3):
            with open(self.state, "w") as f:
                f.write(f"state {n}")
            os.chmod(self.state, 0o644)
            run = self.launch(env)
            self.assertEqual(run.returncode, 1, run.stderr)
        stem = os.path.join(os.path.dirname(self.home), "tavelund-demo-account-20261216T023000Z")
        names = [stem + ".json", stem + "-2.json", stem + "-3.json"]
        self.assertEqual(self.asides(), sorted(names))
        for n, aside in enumerate(names):
            with open(aside) as f:
                self.assertEqual(f.read(), f"state {n}")
            self.assertEqual(os.stat(aside).st_mode & 0o777, 0o600, aside)
        self.assertFalse(os.path.exists(self.marker))

    def test_services_that_never_answer_are_given_up_after_two_minutes_and_ended(self):
        # They ignore SIGTERM and never write their port.
        pid_file = os.path.join(self.desktop.tmp, "services.pid")
        stubborn = self.script("stubborn", f"trap '' TERM INT HUP\necho $$ >{shlex.quote(pid_file)}\nexec sleep 600\n")
        env = self.env(self.app(then_run=False), fake=stubborn)
        cases = [
            ("stopped while it waits", lambda demo: (time.sleep(6), os.kill(demo.pid, signal.SIGTERM)),
             "tavelund: demo: stopped before its services were ready", 30),
            ("left alone", lambda demo: None, f"tavelund: demo: its services did not answer within two minutes; {AFRESH}",
             150),
        ]
        for name, act, line, within in cases:
            with self.subTest(name):
                if os.path.exists(pid_file):
                    os.remove(pid_file)
                started = time.monotonic()
                demo = subprocess.Popen([LAUNCH, "--demo"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True)
                act(demo)
                try:
                    _, err = demo.communicate(timeout=within)
                except subprocess.TimeoutExpired:
                    os.killpg(demo.pid, signal.SIGKILL)
                    self.fail(f"{name}: the launcher did not end within {within} s")
                took = time.monotonic() - started
                self.assertEqual(demo.returncode, 1, err)
                self.assertEqual(demo_lines(err)[-1], line)
                if name == "left alone":
                    self.assertGreaterEqual(took, 120)
                # It said what it waits for, once, after a few seconds.
                self.assertEqual(len([l for l in demo_lines(err) if l.startswith("tavelund: demo: waiting for its services")]),
                                 1, err)
                with open(pid_file) as f:
                    services = int(f.read())
                self.assertFalse(pid_alive(services), f"{name}: the services run on")
                self.assertFalse(os.path.exists(self.marker))

    def test_settings_that_name_an_address_beyond_the_machine_start_nothing(self):
        # Services that answer with settings naming a real host.
        beyond = self.script("beyond", """
while [ $# -gt 0 ]; do [ "$1" = --settings-out ] && out="$2"; shift; done
printf '{\\n  "account.base_url": "https://api.vantrelo.cn/api",\\n  "tdx.server": "127.0.0.1:7709"\\n}\\n' >"$out"
echo 65000
exec sleep 600
""")
        run = self.launch(self.env(self.app(then_run=False), fake=beyond))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("name an address beyond this machine", demo_lines(run.stderr)[-1])
        self.assertFalse(os.path.exists(self.marker))

    def test_a_start_at_login_that_cannot_start_shows_its_line_in_the_failure_window(self):
        self.first_start()
        with open(self.state, "w") as f:
            f.write('{"core": ')
        env = self.env(harness.EXE, **self.desktop.accessibility_env())
        demo = subprocess.Popen([LAUNCH, "--demo", "--hidden"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: demo.poll() is None and os.killpg(demo.pid, signal.SIGKILL))
        window = self.desktop.failure_window()
        line = next(t for t in window["texts"] if t)
        self.assertTrue(line.startswith("tavelund: demo: its services cannot start on their kept state "), line)
        self.assertTrue(line.endswith(AFRESH), line)
        self.desktop.screenshot("e2e-demo-start-at-login-failed")
        self.desktop.press_button(window["buttons"][0])
        _, err = demo.communicate(timeout=30)
        self.assertEqual(demo.returncode, 1, err)
        # The line once, on standard error too.
        self.assertEqual(demo_lines(err), [line], err)


# What runs inside the box (this file started there with --in-box): the
# box's own processes and this one are not the demo's.
def box_leftovers() -> list[str]:
    def left():
        return [c for p, _, _, c in processes() if p != os.getpid() and pid_alive(p)
                and not re.search(r"loopback-only|dns_log\.py|tests/e2e/session\.conf", c)]
    try:
        return harness.wait_until(lambda: not left(), timeout=30, what="nothing left") and []
    except harness.Failure:
        return left()


def demo_port(env: dict) -> str:
    with open(os.path.join(env["XDG_DATA_HOME"], "tavelund-demo", "services", "port")) as f:
        return f.readline().strip()


def scenario_two_starts(apart: str, where: str) -> dict:
    """Two starts, at once or a second apart, on a display or each without
    one: one shows the other's window and ends; the other runs the demo,
    whose services its app reaches."""
    env = dict(os.environ)
    screen = harness.Xvfb() if where == "display" else None
    if screen:
        env["DISPLAY"] = screen.display
    # The port an earlier start told is no sign of this one's services.
    port_file = os.path.join(env["XDG_DATA_HOME"], "tavelund-demo", "services", "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    starts = []

    def start() -> None:
        log = open(os.path.join(env["TMPDIR"], f"start-{len(starts)}.log"), "w+")
        proc = subprocess.Popen([LAUNCH, "--demo"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        starts.append((proc, log))
    start()
    # A second click, at once or a second later.
    time.sleep(float(apart))
    first_waits = not os.path.exists(port_file) or not os.path.getsize(port_file)
    start()
    found = {"first_waits": first_waits}
    try:
        harness.wait_until(lambda: any(p.poll() is not None for p, _ in starts), timeout=250, what="a start's end")
    except harness.Failure:
        pass
    found["ended"] = [{"which": n, "status": p.returncode, "output": harness.read_log(log)}
                      for n, (p, log) in enumerate(starts) if p.poll() is not None]
    running = [p for p, _ in starts if p.poll() is None]
    found["running"] = len(running)

    def requests():
        return os.path.exists(port_file) and (
            answer(f"http://127.0.0.1:{demo_port(env)}/api/_fake/requests") or {}).get("requests")
    try:
        found["requests"] = bool(harness.wait_until(requests, timeout=150, what="the app's first request"))
    except harness.Failure:
        found["requests"] = False
    exe = os.path.realpath(EXE_PATH)
    apps = [p for p, _, e, _ in processes() if e == exe]
    found["apps"] = len(apps)
    found["stays_on"] = len(running) == 1 and all(p in descendants(running[0].pid) for p in apps)
    found["services_answer"] = answer(f"http://127.0.0.1:{demo_port(env)}/api/_fake/requests") is not None
    for proc, _ in starts:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            proc.wait(60)
    if screen:
        screen.close()
    found["left"] = box_leftovers()
    return found


SETTINGS_CASES = {
    "slashes escaped": '{"account.base_url": "https:\\/\\/example.com"}',
    "a colon escaped": '{"account.base_url": "https\\u003a//example.com"}',
    "no address": "{}",
    "the account alone": '{"account.base_url": "http://127.0.0.1:9/api"}',
}


def scenario_settings() -> dict:
    found = {}
    for name, text in SETTINGS_CASES.items():
        env = dict(os.environ, DEMO_SETTINGS_TEXT=text,
                   TAVELUND_FAKE_DATA_SERVER=os.path.join(os.path.dirname(os.environ["DEMO_BOX_RESULT"]), "stand-in"))
        log = open(os.path.join(env["TMPDIR"], f"settings-{len(found)}.log"), "w+")
        demo = subprocess.Popen([LAUNCH, "--demo"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            demo.wait(120)
        except subprocess.TimeoutExpired:
            demo.send_signal(signal.SIGTERM)
            demo.wait(60)
        found[name] = {"status": demo.returncode, "output": harness.read_log(log), "left": box_leftovers()}
    return found


EXE_PATH = harness.EXE


if __name__ == "__main__":
    if sys.argv[1:2] == ["--in-box"]:
        result = {"two_starts": scenario_two_starts, "settings": scenario_settings}[sys.argv[2]](*sys.argv[3:])
        with open(os.environ["DEMO_BOX_RESULT"], "w") as f:
            json.dump(result, f)
    else:
        harness.main()
