"""Every start in these tests names every service address on loopback. The
harness reads the keys from the settings registry's own table; the fake's
settings file (written from the registry the executable is built with)
names the same keys, so a key added to the registry is covered by both or
this fails. A start with the harness's addresses alone takes them all."""

import urllib.parse

import harness
from fake_services import FakeServices


def host_of(value: str) -> str:
    return urllib.parse.urlsplit(value).hostname if "://" in value else value.rsplit(":", 1)[0]


class LoopbackSettingsTest(harness.TestCase):
    def test_the_harness_and_the_fake_name_every_address_of_the_registry_on_loopback(self):
        ours = harness.loopback_settings()
        self.assertIn("stock.tdx.server", ours)
        for value in ours.values():
            self.assertEqual(host_of(value), "127.0.0.1", value)
        for demo in (False, True):
            with self.subTest(demo=demo):
                fake = FakeServices(demo=demo)
                self.addCleanup(fake.close)
                addresses = {key: value for key, value in fake.settings.items() if key != "tls.ca_file"}
                self.assertEqual(sorted(addresses), sorted(ours))
                for key, value in addresses.items():
                    self.assertEqual(host_of(value), "127.0.0.1", (key, value))

        app = self.desktop.launch()
        self.addCleanup(app.stop)
        harness.wait_until(self.desktop.viewable_windows, what="the main window")
        harness.status_item_title(self.desktop.env(), app.proc.pid)  # answered after the start's own work
        self.assertNotIn("[settings]", app.output())
        self.assertTrue(app.alive(), app.output())


if __name__ == "__main__":
    harness.main()
