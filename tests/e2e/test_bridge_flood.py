"""A page that floods the bridge with long messages, of each kind of command
at once: the application serves or refuses every call and lives on."""

import harness

MOUNTED = "document.querySelector('#root')?.childElementCount > 0"
BIG = 4_194_000
WINDOW_THREAD_REFUSAL = "invalid bridge message: larger than 256 KiB for a command that runs on the window's thread"

FLOOD = """
const [count, floods, size, done] = arguments;
const calls = [];
for (const [cmd, key, extra] of floods) {
  const args = Object.assign({}, extra, { [key]: "x".repeat(size) });
  for (let i = 0; i < count; ++i) {
    calls.push(window.webkit.messageHandlers.tavelund.postMessage({ cmd, args }).then(
      (reply) => [cmd, reply && reply.ok === false ? String(reply.error) : "ok"],
      (e) => [cmd, "thrown: " + String((e && e.message) || e)]).then(
      // A refusal may quote the long argument: only its start comes back.
      ([name, answer]) => [name, answer.slice(0, 200)]));
  }
}
// A small call behind the flood is answered too.
calls.push(window.webkit.messageHandlers.tavelund.postMessage({ cmd: "plugin:app|version", args: {} }).then(
  (reply) => ["small", JSON.stringify(reply)]));
Promise.all(calls).then(done);
"""


class BridgeFloodTest(harness.TestCase):
    def test_long_messages_of_every_kind_at_once_are_served_or_refused_and_the_app_lives_on(self):
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            page._cmd("POST", "/timeouts", {"script": 600000})
            floods = [["plugin:app|version", "junk", {}],
                      ["fetch_kline", "code", {"market": "sh", "period": "day"}],
                      ["set_tray_title", "junk", {"title": "t"}]]
            answers = page.execute_async(FLOOD, 30, floods, BIG, timeout=600)
            by_kind: dict[str, set[str]] = {}
            for cmd, answer in answers:
                by_kind.setdefault(cmd, set()).add(answer)
            # The commands that run on the window's thread refuse a long
            # message by its length; the task reads it on its own thread and
            # its handler refuses the code.
            self.assertEqual(by_kind["plugin:app|version"], {"thrown: " + WINDOW_THREAD_REFUSAL})
            self.assertEqual(by_kind["set_tray_title"], {"thrown: " + WINDOW_THREAD_REFUSAL})
            self.assertEqual(len(by_kind["fetch_kline"]), 1, by_kind["fetch_kline"])
            served = next(iter(by_kind["fetch_kline"]))
            self.assertNotIn("invalid bridge message", served)
            self.assertNotIn("thrown", served)
            self.assertEqual(by_kind["small"], {'{"ok":true,"value":"1.8.6"}'})
            # Alive, and the window still answers as before.
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")
            self.assertEqual(page.invoke("set_tray_title", {"title": "ok"}), None)

    def test_a_long_message_arrives_whole_with_a_character_of_two_units_across_each_copied_slice(self):
        # The window's thread copies a long message a slice of 128 Ki units at
        # a time. The code, 100 characters of two units each, lies across the
        # second slice's end; one of two lengths of the junk before it puts
        # that end between the two units of a character.
        slice_end = 2 * 131072
        code = "\U0001F600" * 100
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            for shift in (0, 1):
                junk = "j" * (slice_end - 100 - 60 + shift)
                answer = page.raw_invoke("fetch_kline", {"junk": junk, "code": code, "market": "sh", "period": "day"})
                self.assertEqual(answer, {"ok": False, "error": "无效的股票代码: " + code}, shift)


if __name__ == "__main__":
    harness.main()
