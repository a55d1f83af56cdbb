"""How long the window takes to answer while its page floods the bridge:
the page sends 100 messages of just under the size limit at once (each a
"fetch_quotes" call whose arguments are an array of about 470 000 short
texts beside a missing `codes`, so every call is refused after its
arguments are read and nothing goes to the network), while a reader on the
session bus reads a property of the status item, which the window's thread
serves, every 20 ms. Printed: the slowest and the median read before and
during the flood, how long until every call was answered, and how many
were answered by the bridge's own refusals.

Under Xvfb on a private session bus, the application started by
WebKitWebDriver (tests/e2e/harness.py).

    /usr/bin/python3 bench/framework/bridge_flood.py [--messages N] [--rounds N]
"""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

MOUNTED = "document.querySelector('#root')?.childElementCount > 0"
ITEM_IFACE = "org.kde.StatusNotifierItem"
LIMIT = 4 << 20

FLOOD = """
const [count, limit, done] = arguments;
const junk = [];
let length = 0;
for (let i = 0; length < limit - 200; ++i) {
  const text = String(100000 + (i % 900000));
  junk.push(text);
  length += text.length + 3;
}
const started = performance.now();
const calls = [];
for (let i = 0; i < count; ++i) {
  calls.push(window.webkit.messageHandlers.tavelund.postMessage({ cmd: "fetch_quotes", args: { junk } }).then(
    (reply) => (reply && reply.ok === false ? String(reply.error) : "ok"),
    (e) => "thrown: " + String((e && e.message) || e)));
}
Promise.all(calls).then((answers) => done({ seconds: (performance.now() - started) / 1000, answers,
                                            size: JSON.stringify({ cmd: "fetch_quotes", args: { junk } }).length }));
"""


class Reader:
    """Reads the status item's label every 20 ms and keeps each read's time."""

    def __init__(self, item: str):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.item = item
        self.reads: list[float] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            started = time.monotonic()
            self.bus.call_sync(self.item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", (ITEM_IFACE, "XAyatanaLabel")), None, 0, 120000, None)
            self.reads.append(time.monotonic() - started)
            time.sleep(0.02)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(130)


def status_item(bus) -> str | None:
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", None,
                          None, 0, 10000, None).unpack()[0]
    return next((n for n in names if n.startswith(ITEM_IFACE + "-")), None)


def ms(seconds: float) -> str:
    return f"{seconds * 1000:.0f} ms"


def one_round(messages: int) -> dict:
    desktop = harness.Desktop()
    try:
        with desktop.driver() as page:
            page.wait_for(MOUNTED)
            # A stalled window takes long to answer every call.
            page._cmd("POST", "/timeouts", {"script": 600000})
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            item = harness.wait_until(lambda: status_item(bus), what="the status item")
            with Reader(item) as quiet:
                time.sleep(2)
            with Reader(item) as flooded:
                result = page.execute_async(FLOOD, messages, LIMIT, timeout=600)
            refused = sum(1 for a in result["answers"] if "invalid bridge message" in a)
            return {"quiet": quiet.reads, "flood": flooded.reads, "seconds": result["seconds"],
                    "refused": refused, "answers": len(result["answers"]), "size": result["size"],
                    "sample": sorted(set(result["answers"]))[:3]}
    finally:
        desktop.close()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    harness.ensure_private_bus()
    print(f"load average {os.getloadavg()[0]:.1f}; {options.messages} messages of {LIMIT} UTF-16 units at most")
    worst = []
    for n in range(options.rounds):
        r = one_round(options.messages)
        worst.append(max(r["flood"]))
        print(f"round {n + 1}: message {r['size']} units; quiet reads: slowest {ms(max(r['quiet']))}, "
              f"median {ms(statistics.median(r['quiet']))}; during the flood ({len(r['flood'])} reads): slowest "
              f"{ms(max(r['flood']))}, median {ms(statistics.median(r['flood']))}; all {r['answers']} answered in "
              f"{r['seconds']:.1f} s, {r['refused']} by the bridge's refusal; answers seen: {r['sample']}")
    print(f"slowest status-item read during a flood, median of {options.rounds} rounds: "
          f"{ms(statistics.median(worst))}")


if __name__ == "__main__":
    main()
