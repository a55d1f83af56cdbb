"""How long the window takes to answer while its page floods the bridge, for
each kind of command: the page sends 100 messages of just under the size
limit at once, each of one kind:

- plugin: "plugin:app|version" with a junk key (a plugin command runs on the
  window's thread);
- task: "fetch_kline" with a 4 194 000-unit code (its arguments are read on a
  thread of its own, and the code is refused there, so nothing goes to the
  network);
- in-place: "set_tray_title" with a junk key (an in-place command runs on the
  window's thread).

Meanwhile a reader on the session bus reads a property of the status item,
which the window's thread serves, every 20 ms. Printed for each kind: the
slowest and the median read before and during the flood, how long until
every call was answered, what the answers were, whether the application
still answers afterwards, and the resident memory of the application's
process.

Under Xvfb on a private session bus, the application started by
WebKitWebDriver (tests/e2e/harness.py).

    /usr/bin/python3 bench/framework/bridge_flood.py [--messages N] [--rounds N] [--kinds plugin,task,in-place]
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
BIG = 4_194_000

# name -> (command, the big key, the other arguments)
KINDS = {
    "plugin": ("plugin:app|version", "junk", {}),
    "task": ("fetch_kline", "code", {"market": "sh", "period": "day"}),
    "in-place": ("set_tray_title", "junk", {"title": "t"}),
}

FLOOD = """
const [count, cmd, key, size, extra, done] = arguments;
const args = Object.assign({}, extra, { [key]: "x".repeat(size) });
const started = performance.now();
const calls = [];
for (let i = 0; i < count; ++i) {
  calls.push(window.webkit.messageHandlers.tavelund.postMessage({ cmd, args }).then(
    (reply) => (reply && reply.ok === false ? "refused: " + String(reply.error) : "ok"),
    (e) => "thrown: " + String((e && e.message) || e)).then(
    // A refusal may quote the long argument: only its start comes back.
    (answer) => answer.slice(0, 120) + (answer.length > 120 ? " (" + answer.length + " units)" : "")));
}
Promise.all(calls).then((answers) => done({ seconds: (performance.now() - started) / 1000, answers,
                                            size: JSON.stringify({ cmd, args }).length }));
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


def item_pid(bus, item: str) -> int:
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (item,)), None, 0, 10000,
                         None).unpack()[0]


def rss_mb(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return f"{int(line.split()[1]) / 1024:.0f} MB"
    except OSError:
        return "gone"
    return "?"


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def ms(seconds: float) -> str:
    return f"{seconds * 1000:.0f} ms"


def one_round(kind: str, messages: int) -> dict:
    cmd, key, extra = KINDS[kind]
    desktop = harness.Desktop()
    try:
        with desktop.driver(binary=os.environ.get("FLOOD_BINARY")) as page:
            page.wait_for(MOUNTED)
            # A stalled window takes long to answer every call.
            page._cmd("POST", "/timeouts", {"script": 600000})
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            item = harness.wait_until(lambda: status_item(bus), what="the status item")
            pid = item_pid(bus, item)
            rss_before = rss_mb(pid)
            with Reader(item) as quiet:
                time.sleep(2)
            with Reader(item) as flooded:
                result = page.execute_async(FLOOD, messages, cmd, key, BIG, extra, timeout=600)
            rss_after = rss_mb(pid)
            try:
                alive = page.invoke("plugin:app|version") == "1.8.6"
            except Exception as error:  # noqa: BLE001 - a gone application is a figure here
                alive = f"no ({error})"
            counts: dict[str, int] = {}
            for answer in result["answers"]:
                counts[answer[:90]] = counts.get(answer[:90], 0) + 1
            return {"quiet": quiet.reads, "flood": flooded.reads, "seconds": result["seconds"],
                    "answers": len(result["answers"]), "size": result["size"], "counts": counts,
                    "alive": alive, "rss": (rss_before, rss_after)}
    finally:
        desktop.close()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--kinds", default=",".join(KINDS))
    options = parser.parse_args()
    harness.ensure_private_bus()
    kinds = options.kinds.split(",")
    print(f"load average {os.getloadavg()[0]:.1f}; {options.messages} messages a flood, each with a "
          f"{BIG}-unit text")
    slowest: dict[str, list[float]] = {kind: [] for kind in kinds}
    for n in range(options.rounds):
        for kind in kinds:
            r = one_round(kind, options.messages)
            slowest[kind].append(max(r["flood"]))
            print(f"round {n + 1}, {kind} ({KINDS[kind][0]}, message {r['size']} units, load "
                  f"{os.getloadavg()[0]:.1f}): quiet reads slowest {ms(max(r['quiet']))}, median "
                  f"{ms(statistics.median(r['quiet']))}; during the flood ({len(r['flood'])} reads) slowest "
                  f"{ms(max(r['flood']))}, 99th percentile {ms(percentile(r['flood'], 0.99))}, median "
                  f"{ms(statistics.median(r['flood']))}; all {r['answers']} answered "
                  f"in {r['seconds']:.1f} s; still answering afterwards: {r['alive']}; UI process RSS "
                  f"{r['rss'][0]} -> {r['rss'][1]}")
            for answer, count in sorted(r["counts"].items()):
                print(f"    {count} x {answer}")
    for kind in kinds:
        print(f"slowest window answer during a {kind} flood, median of {options.rounds} round(s): "
              f"{ms(statistics.median(slowest[kind]))}")


if __name__ == "__main__":
    main()
