"""The end-to-end stage's box (loopback-only, started as scripts/test starts
it) on a user's own machine: it leaves the desktop's display alone, and
however it is interrupted it leaves no process behind."""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import textwrap
import unittest

import harness

BOX_SCRIPT = os.path.join(harness.HERE, "loopback-only")


def box_command() -> list[str]:
    """The box as scripts/test starts it."""
    with open(os.path.join(harness.ROOT, "scripts", "test")) as f:
        words = re.search(r"^box=\((.*)\)$", f.read(), re.MULTILINE).group(1).split()
    return [*words, BOX_SCRIPT]


def namespaces_allowed() -> bool:
    return subprocess.run([*box_command()[:-1], "true"], capture_output=True).returncode == 0


def descendants(root: int) -> set[int]:
    """`root` and every process below it, by parent links read from /proc."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
    found, grew = {root}, True
    while grew:
        more = {pid for pid, parent in parents.items() if parent in found} - found
        found |= more
        grew = bool(more)
    return found


def alive(pid: int) -> bool:
    """Whether `pid` runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def cmdline(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


@unittest.skipUnless(os.geteuid() == 0, "the box needs root")
class BoxTest(unittest.TestCase):
    def setUp(self):
        if not namespaces_allowed():
            self.skipTest("no namespaces can be made here")

    def test_a_desktop_display_keeps_its_socket_through_a_box_run(self):
        # A desktop of its own: an X server on :0 whose socket file lives in a
        # /tmp/.X11-unix of this test's own (the machine's stays untouched),
        # in a network of its own, where the box then runs a virtual display.
        script = textwrap.dedent("""\
            set -eu
            mount -t tmpfs -o mode=1777 desktop-x11 /tmp/.X11-unix
            Xvfb :0 -nolisten tcp -nolock -noreset >/dev/null 2>&1 &
            desktop=$!
            trap 'kill $desktop' EXIT
            for _ in $(seq 300); do [ -S /tmp/.X11-unix/X0 ] && break; sleep 0.1; done
            before=$(stat -c %i /tmp/.X11-unix/X0)
            inner=$(PYTHONPATH="$HERE" "$@" /usr/bin/python3 -c \\
              'import harness; x = harness.Xvfb(); print(x.display); x.close()')
            after=$(stat -c %i /tmp/.X11-unix/X0 2>/dev/null || echo gone)
            reach=$(/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); s.connect("/tmp/.X11-unix/X0"); print("yes")' 2>/dev/null || echo no)
            printf '{"inner": "%s", "before": "%s", "after": "%s", "reach": "%s"}\\n' "$inner" "$before" "$after" "$reach"
            """)
        run = subprocess.run(["unshare", "--mount", "--net", "--fork", "sh", "-c", script, "desktop", *box_command()],
                             env=dict(os.environ, HERE=harness.HERE), capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout.strip().splitlines()[-1])
        # The box's display took the desktop's number: only its own folder
        # keeps it from the desktop's socket.
        self.assertEqual(seen["inner"], ":0", seen)
        self.assertEqual(seen["after"], seen["before"], f"the desktop's socket file was replaced or removed: {seen}")
        self.assertEqual(seen["reach"], "yes", seen)

    def test_a_desktop_display_keeps_its_lock_file_and_socket_through_a_box_run(self):
        # A desktop as X servers on a desktop run: :0 with its lock file, in a
        # /tmp of this test's own (the machine's stays untouched) standing for
        # the machine's, and a network of its own. The box then runs what the
        # stage's tests run: weston with its X display (which takes a lock whose
        # owner it cannot see, in the box's process namespace, for a stale one)
        # and a virtual display, and ends them, with a folder of that /tmp
        # kept in the box (as a checkout there is).
        script = textwrap.dedent("""\
            set -eu
            # The checkout stays where it is when it lies in the machine's /tmp.
            exec 9</tmp
            mount -t tmpfs -o mode=1777 desktop-tmp /tmp
            case "$ROOT" in /tmp/*)
              mkdir -p "$ROOT"
              mount --no-canonicalize --bind "/proc/self/fd/9/${ROOT#/tmp/}" "$ROOT" ;;
            esac
            exec 9<&-
            mkdir -m 1777 /tmp/.X11-unix
            mkdir /tmp/checkout
            export LOOPBACK_ONLY_KEEP=/tmp/checkout
            Xvfb :0 -nolisten tcp -noreset >/dev/null 2>&1 &
            desktop=$!
            trap 'kill $desktop' EXIT
            for _ in $(seq 300); do [ -S /tmp/.X11-unix/X0 ] && [ -s /tmp/.X0-lock ] && break; sleep 0.1; done
            before="$(stat -c %i /tmp/.X0-lock):$(tr -d ' ' </tmp/.X0-lock):$(stat -c %i /tmp/.X11-unix/X0)"
            inner=$(PYTHONPATH="$HERE" "$@" /usr/bin/python3 -c '
            import os, tempfile, harness
            folder = tempfile.mkdtemp()
            weston = harness.Weston(folder, os.path.join(folder, "weston.log"), xwayland=True)
            screen = harness.Xvfb()
            print(weston.display, screen.display)
            screen.close()
            weston.close()')
            after="$(stat -c %i /tmp/.X0-lock 2>/dev/null || echo gone):$(tr -d ' ' </tmp/.X0-lock 2>/dev/null || echo gone)"
            after="$after:$(stat -c %i /tmp/.X11-unix/X0 2>/dev/null || echo gone)"
            reach=$(DISPLAY=:0 xdpyinfo >/dev/null 2>&1 && echo yes || echo no)
            printf '{"inner": "%s", "desktop": %s, "before": "%s", "after": "%s", "reach": "%s"}\\n' \
              "$inner" "$desktop" "$before" "$after" "$reach"
            """)
        run = subprocess.run(["unshare", "--mount", "--net", "--fork", "sh", "-c", script, "desktop", *box_command()],
                             env=dict(os.environ, HERE=harness.HERE, ROOT=os.path.realpath(harness.ROOT)),
                             capture_output=True, text=True, timeout=180)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout.strip().splitlines()[-1])
        # Lock file: inode and the server's pid in it; then the socket file's inode.
        self.assertEqual(seen["after"], seen["before"], f"the desktop's lock or socket file was replaced or removed: {seen}")
        self.assertTrue(seen["before"].split(":")[1] == str(seen["desktop"]), seen)
        self.assertEqual(seen["reach"], "yes", seen)
        # The box's displays took the desktop's numbers: only the box's own /tmp keeps them apart.
        self.assertIn(":0", seen["inner"].split(), seen)

    def test_a_checkout_under_tmp_runs_in_the_box_with_its_users_folders(self):
        # A clone in /tmp, as a first look or a CI runner makes one, its path
        # holding a space, with HOME and TMPDIR beside it; a folder of /tmp
        # that nobody named stays out of the box.
        top = tempfile.mkdtemp(prefix="box clone ")
        self.addCleanup(shutil.rmtree, top, True)
        checkout, home, tmpdir, other = (os.path.join(top, n) for n in ("clone", "home", "tmp", "other"))
        os.makedirs(os.path.join(checkout, "tests", "e2e"))
        for name in ("loopback-only", "dns_log.py"):
            shutil.copy2(os.path.join(harness.HERE, name), os.path.join(checkout, "tests", "e2e", name))
        for folder in (checkout, home, tmpdir, other):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "marker"), "w") as f:
                f.write(os.path.basename(folder) + "\n")
        script = 'cat marker "$HOME/marker" "$1/marker"; [ -e "$2/marker" ] || echo hidden; echo "$TMPDIR"'
        box = [*box_command()[:-1], os.path.join(checkout, "tests", "e2e", "loopback-only")]
        run = subprocess.run([*box, "sh", "-c", script, "box", tmpdir, other], cwd=checkout,
                             env=dict(os.environ, HOME=home, TMPDIR=tmpdir), capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        *seen, own_tmpdir = run.stdout.splitlines()
        self.assertEqual(seen, ["clone", "home", "tmp", "hidden"], run.stdout)
        # The run's own temporary folder is the box's, gone with it.
        self.assertTrue(own_tmpdir.startswith("/tmp/") and own_tmpdir != tmpdir, own_tmpdir)
        self.assertFalse(os.path.exists(own_tmpdir), own_tmpdir)

    def test_an_interrupted_box_leaves_no_process_lock_or_folder(self):
        # A run as the stage's: a virtual display started by xvfb-run (its
        # lock in /tmp, its folder in TMPDIR) below a command that will not
        # end on SIGTERM, the box's name server beside it, and a folder of
        # /tmp kept in the box.
        # A display number of its own: the other tests of the stage take
        # low ones, and their locks come and go in the same /tmp meanwhile.
        display = 3000 + os.getpid() % 3000
        lock = f"/tmp/.X{display}-lock"
        command = ["sh", "-c", f'trap "" TERM; xvfb-run -n {display} -s "-nolisten tcp" sleep 600']
        ways = {
            "Ctrl-C to the box's process group": lambda box, script: os.killpg(box.pid, signal.SIGINT),
            "SIGTERM to the box": lambda box, script: os.kill(script, signal.SIGTERM),
            "SIGKILL to the box's unshare": lambda box, script: box.kill(),
        }
        for way, interrupt in ways.items():
            with self.subTest(way):
                tmpdir, kept = tempfile.mkdtemp(), tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, tmpdir, True)
                self.addCleanup(shutil.rmtree, kept, True)
                box = subprocess.Popen([*box_command(), *command], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True,
                                       env=dict(os.environ, TMPDIR=tmpdir, LOOPBACK_ONLY_KEEP=kept))
                procs: set[int] = set()

                def started():
                    found = descendants(box.pid)
                    names = [cmdline(pid) for pid in found]
                    if any("dns_log.py" in n for n in names) and any(n.startswith("Xvfb") for n in names):
                        return found
                    return None
                try:
                    procs = harness.wait_until(started, timeout=60, what="the box's name server and display")
                    script = next(pid for pid in procs
                                  if "loopback-only" in cmdline(pid) and not cmdline(pid).startswith("unshare"))
                    interrupt(box, script)
                    box.wait(60)
                    try:
                        harness.wait_until(lambda: not any(alive(pid) for pid in procs), timeout=30,
                                           what="every process of the box to end")
                    except harness.Failure:
                        self.fail(f"{way} left: " + "; ".join(cmdline(pid) for pid in procs if alive(pid)))
                    self.assertFalse(os.path.lexists(lock), f"{way} left an X server's lock")
                    self.assertEqual(os.listdir(tmpdir) + os.listdir(kept), [], f"{way} left a folder")
                finally:
                    # What a failed check leaves is ended here, not left to the machine.
                    for pid in procs | (descendants(box.pid) if box.poll() is None else set()):
                        with contextlib.suppress(ProcessLookupError):
                            os.kill(pid, signal.SIGKILL)
                    box.wait(30)

if __name__ == "__main__":
    harness.main()
