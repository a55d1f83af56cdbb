"""Measures the real executable under Xvfb on a private session bus:

- start-up: from the process's start to the page's first script (the main
  module runs just before DOMContentLoaded, so that instant is taken from the
  page's navigation timing), over several fresh starts;
- the bridge round trip: 1000 sequential calls of "plugin:app|version"
  through window.webkit.messageHandlers.tavelund, timed in the page.

The application is started by WebKitWebDriver (automation mode), which is how
the page can be read; the driver's own work is outside both numbers.

    /usr/bin/python3 bench/framework/startup_bridge.py [--starts N] [--calls N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402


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


def measure_start(desktop: harness.Desktop) -> float:
    with desktop.driver() as page:
        page.wait_for("document.readyState === 'complete'")
        first_script_ms = page.execute(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return performance.timeOrigin + n.domContentLoadedEventStart;")
        pid = app_pid(page.session.proc.pid)
        return first_script_ms / 1000 - process_start_epoch(pid)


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


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--calls", type=int, default=1000)
    opts = parser.parse_args()
    harness.ensure_private_bus()
    desktop = harness.Desktop()
    try:
        starts = [measure_start(desktop) for _ in range(opts.starts)]
        times = measure_bridge(desktop, opts.calls)
        if isinstance(times, str):
            raise SystemExit("bridge benchmark failed: " + times)
    finally:
        desktop.close()
    per_call = times
    print(f"start-up to the page's first script ({len(starts)} starts): "
          f"median {statistics.median(starts) * 1000:.0f} ms, min {min(starts) * 1000:.0f} ms, "
          f"max {max(starts) * 1000:.0f} ms")
    print(f"bridge round trip ({len(per_call) * 100} calls): total {sum(per_call) * 100:.0f} ms, "
          f"mean {statistics.mean(per_call):.3f} ms per call "
          f"(batches of 100: best {min(per_call):.3f} ms, worst {max(per_call):.3f} ms)")


if __name__ == "__main__":
    main()
