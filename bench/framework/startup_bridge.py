"""Measures the real executable under Xvfb on a private session bus:

- start-up: from the process's start to the page's first script (the main
  module runs just before DOMContentLoaded, so that instant is taken from the
  page's navigation timing), over several fresh starts;
- on the same starts, from the process's start to the first painted
  watchlist rows (rows carry data-watchlist-row; the app root sets the
  performance mark "tavelund:first-watchlist-rows" in the frame that paints
  them). The starts are signed in: a first, unmeasured session signs the demo
  user in against fake-data-server (generated quotes), and the measured starts
  keep its data folders, so each restores that session and shows its rows.
  Should a start show no rows, the first painted market content is reported
  in their place, named as such;
- the bridge round trip: 1000 sequential calls of "plugin:app|version"
  through window.webkit.messageHandlers.tavelund, timed in the page.

The application is started by WebKitWebDriver (automation mode), which is how
the page can be read; the driver's own work is outside both numbers.

    /usr/bin/python3 bench/framework/startup_bridge.py [--starts N] [--calls N] [--settings FILE]

--settings adds settings of its own over the fake's.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
import signed_in  # noqa: E402


def process_start_epoch(pid: int) -> float:
    """The process's start as wall-clock seconds (10 ms resolution)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    start_ticks = int(fields[19])
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    return boot + start_ticks / os.sysconf("SC_CLK_TCK")


def app_pid(driver_pid: int) -> int:
    out = subprocess.run(["pgrep", "-P", str(driver_pid), "-f", harness.EXE], capture_output=True, text=True).stdout
    return int(out.split()[0])


ROWS_MARK = "tavelund:first-watchlist-rows"
CONTENT_MARK_PREFIX = "tavelund:first-market-content:"


def measure_start(desktop: harness.Desktop, settings: dict | None) -> dict:
    """Seconds from the process's start to the first script and to the first
    painted market content, and what that content was."""
    with desktop.driver(settings=settings) as page:
        page.wait_for("document.readyState === 'complete'")
        page.wait_for(f"performance.getEntriesByType('mark').some((m) => m.name.startsWith('{CONTENT_MARK_PREFIX}'))",
                      timeout=30)
        # Rows may follow the first content (a restored session checked over the network).
        try:
            page.wait_for(f"performance.getEntriesByName('{ROWS_MARK}').length > 0", timeout=20)
        except harness.Failure:
            pass
        marks = page.execute(
            "const n = performance.getEntriesByType('navigation')[0];"
            "const at = (m) => performance.timeOrigin + m.startTime;"
            f"const content = performance.getEntriesByType('mark').find((m) => m.name.startsWith('{CONTENT_MARK_PREFIX}'));"
            f"const rows = performance.getEntriesByName('{ROWS_MARK}')[0];"
            "return {firstScript: performance.timeOrigin + n.domContentLoadedEventStart,"
            f" content: at(content), contentKind: content.name.slice({len(CONTENT_MARK_PREFIX)}),"
            " rows: rows ? at(rows) : null};")
        start = process_start_epoch(app_pid(page.session.proc.pid))
        return {
            "first_script": marks["firstScript"] / 1000 - start,
            "content": marks["content"] / 1000 - start,
            "content_kind": marks["contentKind"],
            "rows": None if marks["rows"] is None else marks["rows"] / 1000 - start,
        }


def measure_bridge(desktop: harness.Desktop, calls: int) -> list:
    with desktop.driver() as page:
        page.wait_for("document.readyState === 'complete'")
        return page.execute_async(
            """
            const [calls, done] = arguments;
            const h = window.webkit.messageHandlers.tavelund;
            (async () => {
              for (let i = 0; i < 50; i++) await h.postMessage({ cmd: "plugin:app|version", args: {} });
              // The page's clock is coarse, so calls are timed in batches of 100.
              const batches = [];
              for (let b = 0; b < calls / 100; b++) {
                const t = performance.now();
                for (let i = 0; i < 100; i++) {
                  const r = await h.postMessage({ cmd: "plugin:app|version", args: {} });
                  if (!r.ok) throw new Error("call failed");
                }
                batches.push((performance.now() - t) / 100);
              }
              done(batches);
            })().catch((e) => done(String(e)));
            """, calls, timeout=120)


def summary(what: str, seconds: list) -> str:
    return (f"{what}: median {statistics.median(seconds) * 1000:.0f} ms, min {min(seconds) * 1000:.0f} ms, "
            f"max {max(seconds) * 1000:.0f} ms")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--settings", help="a Tavelund settings file (JSON) laid over the fake services' settings")
    opts = parser.parse_args()
    harness.ensure_private_bus()
    overrides = {}
    if opts.settings:
        with open(opts.settings) as f:
            overrides = json.load(f)
    fake = signed_in.FakeServices(demo=True, settings=overrides)
    settings = fake.settings
    desktop = harness.Desktop()
    try:
        with desktop.driver(settings=settings) as page:
            signed_in.sign_in(page)
        measured = [measure_start(desktop, settings) for _ in range(opts.starts)]
        times = measure_bridge(desktop, opts.calls)
        if isinstance(times, str):
            raise SystemExit("bridge benchmark failed: " + times)
    finally:
        desktop.close()
        fake.close()
    per_call = times
    print(summary(f"process start → first script ({len(measured)} starts)",
                  [m["first_script"] for m in measured]))
    rows = [m["rows"] for m in measured if m["rows"] is not None]
    if len(rows) == len(measured):
        print(summary(f"process start → first painted rows ({len(rows)} starts, signed in)", rows))
    else:
        kinds = sorted({m["content_kind"] for m in measured})
        print(f"process start → first painted rows: no rows in {len(measured) - len(rows)} of "
              f"{len(measured)} starts (the market view showed: {', '.join(kinds)})")
        print(summary(f"start-up to the first painted market content in their place ({len(measured)} starts)",
                      [m["content"] for m in measured]))
    print(f"bridge round trip ({len(per_call) * 100} calls): total {sum(per_call) * 100:.0f} ms, "
          f"mean {statistics.mean(per_call):.3f} ms per call "
          f"(batches of 100: best {min(per_call):.3f} ms, worst {max(per_call):.3f} ms)")


if __name__ == "__main__":
    main()
