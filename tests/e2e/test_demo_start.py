"""The demo starts on its own services or not at all (scripts/launch --demo),
tried with the kept state a disk, a crash or a busy machine can leave: a
pipe at the state's name starts no app and asks for no name, in a network
of loopback alone with a name server that logs every name; a large state
that takes a while to read starts the app, on the services' own settings
only; a state nested too deep and a folder at its name are refused and kept
aside, and the line names --reset. Services that never answer are given up
after two minutes and ended even when they ignore SIGTERM; a start that is
stopped while it waits ends them too; settings that name an address beyond
the machine start nothing. States kept aside in one second each keep a name
of their own, owner-only; and a start at login (--hidden) that cannot start
shows its line in the failure window."""

import json
import os
import re
import signal
import stat
import subprocess
import time
import unittest
import urllib.request

import harness

LAUNCH = os.path.join(harness.ROOT, "scripts", "launch")
FAKE = os.path.join(os.path.dirname(harness.EXE), "fake-data-server")
AFRESH = "scripts/launch --demo --reset starts the demo afresh"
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

    def script(self, name: str, text: str) -> str:
        path = os.path.join(self.desktop.tmp, name)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + text)
        os.chmod(path, 0o755)
        return path

    def app(self, then_run: bool) -> str:
        """The executable as the launcher starts it, noting that it started
        and with which settings (then the real one, or nothing more)."""
        record = f'{{ echo "$TAVELUND_SETTINGS"; cat "$TAVELUND_SETTINGS"; }} >"{self.marker}" 2>&1\n'
        return self.script("app", record + (f'exec "{harness.EXE}" "$@"\n' if then_run else "exit 0\n"))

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
        script = f'"{LAUNCH}" --demo; status=$?; sleep 1; ps -e -o pid=,args= >"{procs}"; exit $status'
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
        with open(self.state) as f:
            text = f.read()
        # About 90 MB of other users before the demo's own: seconds to read,
        # more on a busy machine.
        users = text.index('"users": [') + len('"users": [')
        with open(self.state, "w") as f:
            f.write(text[:users])
            for i in range(900000):
                f.write(f'{{"id": "u-{i}", "phone": "139{i:08d}", "email": "user{i}@tavelund.test", '
                        '"password": "secret1"}, ')
            f.write(text[users:])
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

        def app_requests():
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/_fake/requests", timeout=10) as reply:
                return json.load(reply)["requests"]
        harness.wait_until(app_requests, timeout=60, what="the app's first request to its services")
        self.assertIn(f"demo services on http://127.0.0.1:{port}", harness.read_log(log))
        stop()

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
        stubborn = self.script("stubborn", f"trap '' TERM INT HUP\necho $$ >\"{pid_file}\"\nexec sleep 600\n")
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


if __name__ == "__main__":
    harness.main()
