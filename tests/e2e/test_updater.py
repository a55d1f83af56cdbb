"""Updates on the real executable, installed in a temporary folder, against an
HTTPS stand-in for the update host: a signed update replaces the executable
and the restart starts the new file without "--hidden"; every bad update
fails with its text and leaves the installed file byte for byte as it was.

The executable under test is the build that trusts the build tree's test key
(tavelund-test-release-key); update-signer signs with that key."""

import os
import shlex
import shutil
import subprocess
import sys

import harness

sys.path.insert(0, os.path.join(harness.ROOT, "tests", "fakes"))
from update_server import UpdateServer  # noqa: E402

BUILD = os.path.join(harness.ROOT, "build")
TEST_BUILD = os.path.join(BUILD, "tavelund-test-release-key")
SIGNER = os.path.join(BUILD, "update-signer")
TEST_KEY = os.path.join(BUILD, "update-test-key", "test_release.key")
CHANNEL = "updater:progress:e2e"

def signer(*args: str) -> bytes:
    return subprocess.run([SIGNER, *args], check=True, capture_output=True).stdout


class UpdaterTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        for path in (TEST_BUILD, SIGNER, TEST_KEY):
            if not os.path.exists(path):
                self.fail(f"{path} is missing; build first")
        self.install_dir = os.path.join(self.desktop.tmp, "opt", "tavelund")
        os.makedirs(self.install_dir)
        self.installed = os.path.join(self.install_dir, "tavelund")
        shutil.copy2(TEST_BUILD, self.installed)
        with open(self.installed, "rb") as f:
            self.original = f.read()
        self.addCleanup(setattr, harness, "EXE", harness.EXE)
        harness.EXE = self.installed
        self.server = UpdateServer()
        self.addCleanup(self.server.close)
        self.work = os.path.join(self.desktop.tmp, "work")
        os.makedirs(self.work)

    def file(self, name: str, data: bytes) -> str:
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def new_executable(self) -> bytes:
        """A stand-in for the next version: it records how it was started,
        its environment first (as the system handed it over), its arguments last."""
        record = os.path.join(self.work, "started-with")
        environment = os.path.join(self.work, "started-in")
        return (f"#!/bin/sh\ntr '\\0' '\\n' < /proc/$$/environ > {shlex.quote(environment)}\n"
                f"printf '%s\\n' \"$0\" \"$@\" > {shlex.quote(record)}\n").encode()

    def archive_of(self, executable: bytes) -> bytes:
        return signer("pack", "tavelund", self.file("new-exe", executable))

    def signed(self, archive: bytes, key: str = TEST_KEY) -> str:
        return signer("sign", key, self.file("archive.tar.gz", archive)).decode()

    def settings(self, host=None) -> dict:
        return {"updater.host": host or self.server.base_url, "tls.ca_file": self.server.ca_file,
                "account.base_url": "http://127.0.0.1:9/api"}

    def install(self, page) -> dict:
        return page.raw_invoke("plugin:updater|download_and_install", {"channel": CHANNEL})

    def assert_untouched(self, what: str) -> None:
        with open(self.installed, "rb") as f:
            self.assertEqual(f.read(), self.original, f"{what}: the installed executable changed")
        self.assertEqual(os.listdir(self.install_dir), ["tavelund"], what)

    def test_every_bad_update_fails_with_its_text_and_changes_nothing(self):
        other_key = os.path.join(self.work, "other.key")
        signer("keygen", other_key, os.path.join(self.work, "other.cpp"))
        good = self.archive_of(self.new_executable())
        flipped = bytearray(good)
        flipped[len(flipped) // 2] ^= 0x01

        with self.desktop.driver(settings=self.settings()) as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            self.server.publish("1.0.0", good, self.signed(good))
            self.assertIsNone(page.invoke("plugin:updater|check"), "an older version is not offered")
            cases = [
                ("older version", lambda: self.server.publish("1.0.0", good, self.signed(good)),
                 "the offered version 1.0.0 is not newer than the running version 1.8.6"),
                ("flipped byte", lambda: self.server.publish("1.9.0", bytes(flipped), self.signed(good)),
                 "invalid signature"),
                ("another key", lambda: self.server.publish("1.9.0", good, self.signed(good, other_key)),
                 "another key"),
                ("oversize download", lambda: (self.server.publish("1.9.0", good, self.signed(good)),
                                               self.server.oversize_archive(300 * 1024 * 1024)),
                 "too large"),
            ]
            for what, arrange, text in cases:
                arrange()
                reply = self.install(page)
                self.assertFalse(reply["ok"], what)
                self.assertIn(text, reply["error"], what)
                self.assert_untouched(what)

        with self.desktop.driver(settings=self.settings(host="http://127.0.0.1:1")) as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            insecure = "The configured updater endpoint must use a secure protocol like `https`."
            self.assertEqual(page.raw_invoke("plugin:updater|check")["error"], insecure)
            self.assertEqual(self.install(page)["error"], insecure)
            self.assert_untouched("http endpoint")

    def test_a_signed_update_replaces_the_executable_and_the_restart_starts_it_without_hidden(self):
        """Start at login turned on after the update names the new file too,
        and the new start gets none of the page engine's settings that the
        old one made for itself."""
        new = self.new_executable()
        archive = self.archive_of(new)
        self.server.publish("1.9.0", archive, self.signed(archive))
        record = os.path.join(self.work, "started-with")
        with self.desktop.driver(settings=self.settings(), args=["--hidden"]) as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            offer = page.invoke("plugin:updater|check")
            self.assertEqual(offer["version"], "1.9.0")
            self.assertEqual(offer["currentVersion"], "1.8.6")

            # As a person does it: open the window started hidden, then 我的 →
            # 检查更新; with automatic updates on (the default) the card
            # downloads and installs by itself.
            page.invoke("plugin:window|show")
            page.execute("document.querySelector('[aria-label=\"我的\"]').click();")
            page.wait_for("[...document.querySelectorAll('button')].some((b) => b.textContent === '检查更新')")
            page.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === '检查更新').click();")
            page.wait_for("document.querySelector('.update-toast strong')?.textContent === 'v1.9.0 已安装'", timeout=30)
            page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
            page.screenshot("e2e-update-installed")
            with open(self.installed, "rb") as f:
                self.assertEqual(f.read(), new)
            self.assertTrue(os.access(self.installed, os.X_OK))
            self.assertEqual(os.listdir(self.install_dir), ["tavelund"])
            self.assertEqual(self.server.hits.count("/releases/tavelund.tar.gz"), 1)

            # 开机自动启动 turned on now (the switch's own call): the entry
            # starts the installed file, the new version, not the running image.
            page.invoke("plugin:autostart|enable")
            with open(os.path.join(self.desktop.config_home, "autostart", "cn.vantrelo.tavelund.desktop")) as f:
                entry = f.read()
            self.assertIn(f'Exec="{self.installed}" "--hidden"\n', entry)

            # 立即重启: the process is replaced at once, so the driver loses its page.
            try:
                page.execute("[...document.querySelectorAll('.update-toast button')]"
                             ".find((b) => b.textContent === '立即重启').click();")
            except harness.Failure:
                pass
            started = harness.wait_until(lambda: os.path.exists(record) and open(record).read(), timeout=20,
                                         what="the new executable to start")
        self.assertEqual(started.splitlines(), [self.installed, "--automation"])
        with open(os.path.join(self.work, "started-in")) as f:
            environment = f.read().splitlines()
        self.assertIn(f"TAVELUND_SETTINGS={self.desktop.tmp}/settings.json", environment)
        self.assertEqual([line for line in environment if line.startswith("JSC_")], [])


if __name__ == "__main__":
    harness.main()
