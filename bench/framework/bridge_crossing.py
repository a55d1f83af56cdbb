"""What one crossing of the bridge costs: the CPU time of the whole process
tree (UI, web and network processes) per round trip, beside a timer that
does nothing at the same rate.

- Tavelund's bridge: the page calls "plugin:app|version" through
  window.webkit.messageHandlers.tavelund twice a second (the command is
  answered in place, so what is left is the road there and back: the page's
  handler, the carrier in its own script world, the engine's message and its
  reply, the window thread's routing). The same page alternates, round by
  round, with a timer at the same rate that does nothing.
- The engine's own round trip: the bare WebKitGTK program with a message
  handler with replies in the page's world that answers at once
  (bench/framework/bridge_crossing_page.html), one copy calling and one
  running the empty timer, in the same seconds.

The bare program's allocator keeps the engine's own pace, while Tavelund
sets a slower one in each of its processes (framework/allocator_pace.hpp):
the threads the engine leaves unnamed, its allocator's, pay part of the bare
program's figure, so it is printed with and without them.

Tavelund runs signed out against the demo fakes, on the machine's clock
(outside a session its own polls are rare; they fall on both states alike).
Prints the median cost per call of each, in milliseconds, and the threads
that pay most of it.

    /usr/bin/python3 bench/framework/bridge_crossing.py [--rounds N] [--window S]
"""

import argparse
import collections
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import memory_idle as idle  # noqa: E402
from idle_floor import thread_times  # noqa: E402
from memory_idle import harness, signed_in  # noqa: E402

PAGE = os.path.join(HERE, "bridge_crossing_page.html")
CALLS_PER_SECOND = 2
SETTLE_S = 5

# Twice a second, a round trip through the page's bridge or nothing.
SET_STATE = """
const [calls] = arguments;
if (window.__crossing) clearInterval(window.__crossing);
window.__crossing = setInterval(() => {
  if (calls) window.webkit.messageHandlers.tavelund.postMessage({ cmd: "plugin:app|version", args: {} }).then(() => {});
}, 500);
"""


def read_trees(roots: dict, window_s: float) -> dict:
    """Per root, CPU milliseconds of each thread over the window, summed by
    process and thread name (taken per thread, so one that ends or starts
    meanwhile counts only what it ran inside the window)."""
    before = {name: thread_times(idle.tree(root)) for name, root in roots.items()}
    time.sleep(window_s)
    after = {name: thread_times(idle.tree(root)) for name, root in roots.items()}
    result = {}
    for name in roots:
        threads = collections.Counter()
        for (pid, tid), ns in after[name].items():
            thread = "main" if tid == pid else idle.command(f"/proc/{pid}/task/{tid}")
            threads[f"{idle.command(f'/proc/{pid}')}/{thread}"] += (ns - before[name].get((pid, tid), 0)) / 1e6
        result[name] = threads
    return result


def per_call(calls: dict, timer: dict, count: float) -> dict:
    """Milliseconds per call of each named thread, the timer's share taken off."""
    return {key: (calls.get(key, 0) - timer.get(key, 0)) / count for key in set(calls) | set(timer)}


def unnamed(key: str) -> bool:
    process, thread = key.split("/", 1)
    return thread == process


def total(reading: dict, leave_out_unnamed: bool = False) -> float:
    return sum(value for key, value in reading.items() if not (leave_out_unnamed and unnamed(key)))


def busiest(readings: list, top: int = 6) -> str:
    names = {name for reading in readings for name in reading}
    figures = sorted(((statistics.median(r.get(name, 0) for r in readings), name) for name in names), reverse=True)
    return ", ".join(f"{name} {value:.2f}" for value, name in figures[:top])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--window", type=float, default=45, help="seconds of CPU time read per round and state")
    opts = parser.parse_args()
    for exe in (harness.EXE, idle.BARE):
        if not os.access(exe, os.X_OK):
            raise SystemExit(f"no executable at {exe}; build first")
    harness.ensure_private_bus()
    fake = signed_in.FakeServices(demo=True)
    desktop = harness.Desktop()
    load_before = os.getloadavg()
    procs = []
    tavelund, bare = [], []
    count = CALLS_PER_SECOND * opts.window
    try:
        for query in ("calls", "timer"):
            procs.append(subprocess.Popen([idle.BARE, "--page", PAGE, "--query", query, "--reply-handler", "bench"],
                                          env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with desktop.driver(settings=fake.settings) as page:
            page.wait_for("document.readyState === 'complete'")
            app = idle.app_pid(page.session.proc.pid)
            page.execute(SET_STATE, False)
            time.sleep(SETTLE_S * 2)
            for number in range(opts.rounds):
                states = {}
                for calls in (True, False):
                    page.execute(SET_STATE, calls)
                    time.sleep(SETTLE_S)
                    states[calls] = read_trees({"tavelund": app, "calls": procs[0].pid, "timer": procs[1].pid},
                                               opts.window)
                tavelund.append(per_call(states[True]["tavelund"], states[False]["tavelund"], count))
                # The bare pair runs in both windows: each is a reading of its own.
                for state in states.values():
                    bare.append(per_call(state["calls"], state["timer"], count))
                print(f"  round {number + 1} of {opts.rounds}: Tavelund {total(tavelund[-1]):.2f} ms a call, "
                      f"engine's own {total(bare[-2]):.2f} / {total(bare[-1]):.2f} ms "
                      f"(load average {os.getloadavg()[0]:.1f})", flush=True)
            page.execute("clearInterval(window.__crossing);")
    finally:
        for proc in procs:
            idle.stop(proc)
        desktop.close()
        fake.close()
    load_after = os.getloadavg()
    print(f"bridge round trip, CPU of the process tree per call beside a timer that does nothing "
          f"({CALLS_PER_SECOND} calls a second, {opts.rounds} rounds of {opts.window:.0f} s; load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after, {os.cpu_count()} cores):")
    print(f"  engine's own handler (bare program): {statistics.median(total(r) for r in bare):.2f} ms a call, "
          f"{statistics.median(total(r, leave_out_unnamed=True) for r in bare):.2f} ms without its allocator's threads; "
          f"threads: {busiest(bare)}")
    print(f"  Tavelund's bridge (\"plugin:app|version\"): {statistics.median(total(r) for r in tavelund):.2f} ms a call; "
          f"threads: {busiest(tavelund)}")


if __name__ == "__main__":
    main()
