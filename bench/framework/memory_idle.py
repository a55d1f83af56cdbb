"""Memory and idle CPU of the whole process tree (the UI process and every
process it started: web and network processes), side by side with the bare
GTK + WebKitGTK program (bench/framework/bare_webview.cpp) in the same run.

Tavelund runs signed in against fake-data-server's demo services with a
50-row watchlist that polls in a trading session: outside the A-share
session the page's clock is moved forward to the next weekday morning in
Shanghai (Date itself, so `new Date()` moves too; never back, or the page's
pacers would wait the difference out), which only the driver can do, so these
starts are in automation mode. Once
the rows show their quotes and the clock is set, the run waits until the poll
runs on the session's 3 s interval, then reads the CPU time the tree spends
over a quiet window and, at its end, the PSS of every process in the tree
(/proc/<pid>/smaps_rollup). The bare program is read the same way after the
same settling time. A plain launch of the same signed-in user (no driver, the
machine's own clock) is read once at the end for comparison.

    /usr/bin/python3 bench/framework/memory_idle.py [--rounds N] [--window S]
"""

import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
import signed_in  # noqa: E402
from test_market_views import AUTH_SESSION_KEY, DEVICE_WATCHLIST_KEY, cloud_item  # noqa: E402

BARE = os.path.abspath(os.environ.get("BARE_WEBVIEW", os.path.join(harness.ROOT, "build", "bench", "bare_webview")))
ROW_COUNT = 50
CODES = [f"{600000 + i}" for i in range(ROW_COUNT // 2)] + [f"{i:06d}" for i in range(1, ROW_COUNT - ROW_COUNT // 2 + 1)]
SHANGHAI = datetime.timezone(datetime.timedelta(hours=8))
# Longer than the poll's out-of-session wait (30 s), so the first wait taken
# on the machine's clock has ended and the 3 s interval runs.
SETTLE_S = 35
ROWS = "document.querySelectorAll('[data-watchlist-row]')"

# Date moved forward to an instant and running on from there, constructor and now().
SET_PAGE_CLOCK = """
const [target] = arguments;
const Real = window.__RealDate ??= Date;
const offset = target - Real.now();
class Shifted extends Real {
  constructor(...args) { if (args.length === 0) super(Real.now() + offset); else super(...args); }
  static now() { return Real.now() + offset; }
}
window.Date = Shifted;
"""


def in_session_instant() -> int:
    """Now when the A-share morning or afternoon session runs, else the next
    weekday's 10:00 in Shanghai (ms since the epoch). Never earlier than now:
    the page's pacers wait out a clock that went back."""
    now = datetime.datetime.now(SHANGHAI)
    minutes = now.hour * 60 + now.minute
    if now.weekday() < 5 and (570 <= minutes < 690 or 780 <= minutes < 900):
        return int(now.timestamp() * 1000)
    day = now if minutes < 600 else now + datetime.timedelta(days=1)
    while day.weekday() >= 5:
        day += datetime.timedelta(days=1)
    return int(day.replace(hour=10, minute=0, second=0, microsecond=0).timestamp() * 1000)


def children() -> dict:
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(root: int) -> list:
    kids, found, todo = children(), [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(kids.get(pid, []))
    return found


def cpu_ticks(pids: list) -> dict:
    """CPU ticks spent so far by each process (user and system)."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def pss_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    except (OSError, StopIteration):
        return 0


def command(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def read_tree(root: int, window_s: float) -> dict:
    """CPU (% of one core) over the window and PSS (MiB) at its end, per
    process name and in total."""
    before = cpu_ticks(tree(root))
    began = time.monotonic()
    time.sleep(window_s)
    pids = tree(root)  # a process that came late is counted from its start
    after = cpu_ticks(pids)
    elapsed = time.monotonic() - began
    pss, cpu = {}, {}
    for pid in pids:
        name = command(pid)
        pss[name] = pss.get(name, 0) + pss_kib(pid) / 1024
        spent = (after.get(pid, 0) - before.get(pid, 0)) / os.sysconf("SC_CLK_TCK")
        cpu[name] = cpu.get(name, 0) + 100 * spent / elapsed
    return {"cpu": sum(cpu.values()), "pss": sum(pss.values()), "processes": pss, "cpu_by_process": cpu}


def app_pid(driver_pid: int) -> int:
    out = subprocess.run(["pgrep", "-P", str(driver_pid), "-f", harness.EXE], capture_output=True, text=True).stdout
    return int(out.split()[0])


def seed_watchlist(fake: signed_in.FakeServices) -> tuple:
    """Signs the demo user in at the service with a 50-row cloud watchlist;
    the session record and the device list the page keeps."""
    answer = fake.post("/auth/login", {"phone": signed_in.DEMO_PHONE, "password": signed_in.DEMO_PASSWORD})
    token = answer["session"]["access_token"]
    current = fake.call("GET", "/watchlist", token=token)
    fake.call("PUT", "/watchlist", {"codes": [cloud_item(code, i) for i, code in enumerate(CODES)],
                                   "updated_at": current["updated_at"]}, token=token)
    return json.dumps(dict(answer["session"], user=answer["user"])), json.dumps(CODES)


def wait_rows_quoted(page) -> None:
    page.wait_for(f"{ROWS}.length === {ROW_COUNT}", timeout=30)
    page.wait_for(f"document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0", timeout=30)


def measure_app(desktop: harness.Desktop, fake, window_s: float) -> dict:
    with desktop.driver(settings=fake.settings) as page:
        wait_rows_quoted(page)
        page.execute(SET_PAGE_CLOCK, in_session_instant())
        time.sleep(SETTLE_S)
        if page.execute(f"return {ROWS}.length;") != ROW_COUNT:
            raise harness.Failure("the watchlist lost rows while settling")
        return read_tree(app_pid(page.session.proc.pid), window_s)


def measure_plain(proc: subprocess.Popen, window_s: float) -> dict:
    time.sleep(SETTLE_S)
    if proc.poll() is not None:
        raise SystemExit(f"the program exited with {proc.returncode}")
    return read_tree(proc.pid, window_s)


def stop(proc: subprocess.Popen) -> None:
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def summary(label: str, runs: list) -> str:
    def by_process(key: str, digits: int) -> str:
        names = sorted({name for r in runs for name in r[key]})
        return ", ".join(f"{name} {statistics.median(r[key].get(name, 0) for r in runs):.{digits}f}" for name in names)
    pss = statistics.median(r["pss"] for r in runs)
    cpu = statistics.median(r["cpu"] for r in runs)
    return (f"  {label}\n    PSS {pss:6.1f} MiB ({by_process('processes', 0)})\n"
            f"    CPU {cpu:.2f} % of a core ({by_process('cpu_by_process', 2)})")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--window", type=float, default=30, help="seconds of CPU time read per start")
    opts = parser.parse_args()
    for exe in (harness.EXE, BARE):
        if not os.access(exe, os.X_OK):
            raise SystemExit(f"no executable at {exe}; build first")
    harness.ensure_private_bus()
    fake = signed_in.FakeServices(demo=True)
    desktop = harness.Desktop()
    load_before = os.getloadavg()
    app, bare = [], []
    try:
        record, device_list = seed_watchlist(fake)
        with desktop.driver(settings=fake.settings) as page:
            page.wait_for("document.readyState === 'complete'")
            page.execute("localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]);"
                         "localStorage.setItem(arguments[2], arguments[3]);",
                         AUTH_SESSION_KEY, record, DEVICE_WATCHLIST_KEY, device_list)
            page.navigate(harness.MAIN_URL)
            wait_rows_quoted(page)
        for _ in range(opts.rounds):
            proc = subprocess.Popen([BARE], env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                bare.append(measure_plain(proc, opts.window))
            finally:
                stop(proc)
            app.append(measure_app(desktop, fake, opts.window))
        proc = subprocess.Popen([harness.EXE], env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            plain = measure_plain(proc, opts.window)
        finally:
            stop(proc)
    finally:
        desktop.close()
        fake.close()
    load_after = os.getloadavg()
    print(f"process tree {SETTLE_S} s after the rows' quotes, CPU over {opts.window:.0f} s "
          f"({opts.rounds} rounds, alternating; load average {load_before[0]:.1f} before, "
          f"{load_after[0]:.1f} after, {os.cpu_count()} cores):")
    print(summary("bare webview", bare))
    print(summary(f"tavelund, {ROW_COUNT} rows polling in session", app))
    print(summary("tavelund plain launch, own clock", [plain]))
    excess = statistics.median(r["pss"] for r in app) - statistics.median(r["pss"] for r in bare)
    print(f"  PSS excess over bare: {excess:+.1f} MiB")


if __name__ == "__main__":
    main()
