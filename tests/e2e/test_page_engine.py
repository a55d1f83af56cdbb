"""The engine settings Tavelund makes for its page reach its web process and
stop there: a link opened from the page starts the desktop's handler for it
without them in its environment. A setting the user made before the start is
left as it was, for both. The allocator's pace is set in the
application's process and, through the extension it writes, in the web
process: read from each process's memory."""

import os
import shlex
import stat
import struct
import subprocess

import harness
from test_silent_page import WEB_PROCESS, children

# Tavelund's values, and values a user could have set instead.
OURS = {"JSC_useDFGJIT": "false", "JSC_numberOfGCMarkers": "1"}
THE_USERS = {"JSC_useDFGJIT": "true", "JSC_numberOfGCMarkers": "3"}
ENGINE_LIBRARY = "libjavascriptcoregtk-4.1.so"
# The engine's own pace is a look every 0.1 s for memory freed 0.3 s ago.
PACE = {"pas_scavenger_period_in_milliseconds": ("d", 5000.0),
        "pas_scavenger_max_epoch_delta": ("Q", 30_000_000_000)}


def engine_library(pid: int) -> tuple[str, int]:
    """The engine library a process has loaded, and where it starts in its memory."""
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and ENGINE_LIBRARY in os.path.basename(fields[5]) and int(fields[2], 16) == 0:
                return fields[5], int(fields[0].split("-")[0], 16)
    raise AssertionError(f"process {pid} has no {ENGINE_LIBRARY} loaded")


def engine_variable(pid: int, name: str, kind: str):
    path, start = engine_library(pid)
    symbols = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    offset = next(int(fields[0], 16) for fields in map(str.split, symbols.splitlines()) if fields[-1] == name)
    with open(f"/proc/{pid}/mem", "rb") as mem:
        mem.seek(start + offset)
        return struct.unpack(kind, mem.read(8))[0]


def mapped_files(pid: int) -> set:
    with open(f"/proc/{pid}/maps") as f:
        return {fields[5] for fields in map(str.split, f) if len(fields) >= 6}


def environment_of(path: str) -> dict:
    with open(path, "rb") as f:
        items = f.read().replace(b"\n", b"\0").split(b"\0")
    pairs = [item.split(b"=", 1) for item in items if b"=" in item]
    return {key.decode(): value.decode(errors="replace") for key, value in pairs}


class PageEngineTest(harness.TestCase):
    def install_link_handler(self) -> str:
        """The desktop's default for https links: a script that writes its environment to a file."""
        written = os.path.join(self.desktop.tmp, "handler-env")
        script = os.path.join(self.desktop.tmp, "link-handler")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nenv -0 > {shlex.quote(written + '.partial')} && "
                    f"mv {shlex.quote(written + '.partial')} {shlex.quote(written)}\n")
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        applications = os.path.join(self.desktop.data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "link-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Link handler\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n")
        with open(os.path.join(self.desktop.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=link-handler.desktop\n")
        return written

    def test_the_engine_settings_reach_the_web_process_and_not_a_program_opened_for_a_link(self):
        written = self.install_link_handler()
        nothing = dict.fromkeys(OURS)
        cases = [("made by Tavelund", {}, OURS, nothing), ("made by the user", THE_USERS, THE_USERS, THE_USERS)]
        for label, app_env, in_web_process, in_handler in cases:
            with self.subTest(label):
                if os.path.exists(written):
                    os.remove(written)
                with self.desktop.driver(app_env=app_env) as page:
                    page.wait_for("document.readyState === 'complete'")
                    app = harness.wait_until(lambda: children(page.session.proc.pid, harness.EXE) or None,
                                             what="the application process")[0]
                    web = harness.wait_until(lambda: children(app, WEB_PROCESS) or None,
                                             what="a web process")
                    web_environment = environment_of(f"/proc/{web[0]}/environ")
                    self.assertEqual({name: web_environment.get(name) for name in OURS}, in_web_process)
                    self.assertIsNone(page.invoke("plugin:opener|open_url", {"url": "https://example.test/"}))
                    harness.wait_until(lambda: os.path.exists(written), timeout=30, what="the link handler started")
                    handler_environment = environment_of(written)
                    self.assertEqual({name: handler_environment.get(name) for name in OURS}, in_handler)

    def test_the_allocator_pace_is_set_in_the_application_and_its_web_process(self):
        with self.desktop.driver() as page:
            page.wait_for("document.readyState === 'complete'")
            app = harness.wait_until(lambda: children(page.session.proc.pid, harness.EXE) or None,
                                     what="the application process")[0]
            web = harness.wait_until(lambda: children(app, WEB_PROCESS) or None, what="a web process")[0]
            extension = next((path for path in mapped_files(web) if path.endswith("/page-engine/tavelund-page-engine.so")),
                             None)
            self.assertIsNotNone(extension, "the web process loaded no extension of ours")
            self.assertTrue(extension.startswith(self.desktop.runtime_dir + "/"), extension)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(extension)).st_mode), 0o700)
            for label, pid in (("application", app), ("web process", web)):
                for name, (kind, wanted) in PACE.items():
                    with self.subTest(process=label, setting=name):
                        self.assertEqual(engine_variable(pid, name, kind), wanted)


if __name__ == "__main__":
    harness.main()
