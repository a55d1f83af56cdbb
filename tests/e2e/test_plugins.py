"""The plugins on the real desktop services: a notification reaches the
session's notification service, start at login writes its autostart entry."""

import os

import harness


class PluginsTest(harness.TestCase):
    def test_a_notification_reaches_the_notification_service(self):
        log = self.start_notification_service()
        with self.desktop.driver() as page:
            page.wait_for("window.__TAVELUND_SHELL__ !== undefined")
            self.assertEqual(page.invoke("plugin:notification|is_permission_granted"), True)
            self.assertIsNone(page.invoke("plugin:notification|notify",
                                          {"options": {"title": "Tavelund · 600519", "body": "涨幅 <b>5%</b>"}}))
            text = harness.wait_until(lambda: open(log).read() if os.path.exists(log) and "Notify" in open(log).read()
                                      else "", what="the Notify call")
        self.assertIn('"Tavelund · 600519"', text)
        # Markup in the body is escaped before it reaches the service.
        self.assertIn("&lt;b&gt;5%&lt;/b&gt;", text)

    def test_start_at_login_writes_and_removes_the_autostart_entry(self):
        entry = os.path.join(self.desktop.config_home, "autostart", "cn.vantrelo.tavelund.desktop")
        with self.desktop.driver() as page:
            page.wait_for("window.__TAVELUND_SHELL__ !== undefined")
            self.assertIs(page.invoke("plugin:autostart|is_enabled"), False)
            page.invoke("plugin:autostart|enable")
            with open(entry) as f:
                text = f.read()
            self.assertIn(f'Exec="{harness.EXE}" "--hidden"\n', text)
            self.assertIs(page.invoke("plugin:autostart|is_enabled"), True)
            page.invoke("plugin:autostart|disable")
            self.assertFalse(os.path.exists(entry))


if __name__ == "__main__":
    harness.main()
