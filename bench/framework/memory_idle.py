"""Memory and idle CPU of the whole process tree (the UI process and every
process it started: web and network processes), side by side with the bare
GTK + WebKitGTK program (bench/framework/bare_webview.cpp) in the same run.

Tavelund runs signed in against fake-data-server's demo services with every
security of the demo market as a watchlist row, polling in a trading
session: outside the A-share session both clocks are moved forward to the
next weekday morning in Shanghai, the page's (Date itself, so `new Date()`
moves too; never back, or the page's pacers would wait the difference out;
only the driver can do that, so these starts are in automation mode) and the
demo market's (set once a second to the page's time, so its prices move as
in a session). Once the rows show their quotes and the clocks are set, the
run waits until the poll runs on the session's interval, says how many rows
are quoted, then reads over a quiet window with the window shown and again
with it hidden: the CPU time the tree spends (per process and per thread),
the quote changes that reached the page (the quotes the demo market served
that differ from the one it served before for the same security), the
page's local-storage writes and its DOM mutations; at the end of the shown
window, the PSS of every process in the tree (/proc/<pid>/smaps_rollup). The
bare program is read the same way after the same settling time. A plain
launch of the same signed-in user (no driver, the machine's own clock) is
read once at the end for comparison.

    /usr/bin/python3 bench/framework/memory_idle.py [--rounds N] [--window S]
"""

import argparse
import datetime
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
import signed_in  # noqa: E402
from test_market_views import AUTH_SESSION_KEY, DEVICE_WATCHLIST_KEY  # noqa: E402

BARE = os.path.abspath(os.environ.get("BARE_WEBVIEW", os.path.join(harness.ROOT, "build", "bench", "bare_webview")))
UNIVERSE = os.path.join(harness.ROOT, "tests", "fakes", "demo_market_universe.cpp")
SHANGHAI = datetime.timezone(datetime.timedelta(hours=8))
# Longer than the poll's out-of-session wait (30 s), so the first wait taken
# on the machine's clock has ended and the session's interval runs.
SETTLE_S = 35
# After hiding the window, before its figures are read.
HIDE_SETTLE_S = 5
ROWS = "document.querySelectorAll('[data-watchlist-row]')"

# Date moved forward by an offset and running on from there, constructor and now().
SET_PAGE_CLOCK = """
const [offset] = arguments;
const Real = window.__RealDate ??= Date;
class Shifted extends Real {
  constructor(...args) { if (args.length === 0) super(Real.now() + offset); else super(...args); }
  static now() { return Real.now() + offset; }
}
window.Date = Shifted;
"""

# Counters the page keeps for the bench: local-storage writes (by key, the
# part after the first ":" folded) and DOM mutation records.
INSTALL_PROBES = """
if (window.__benchProbe) return;
const probe = window.__benchProbe = { writes: {}, writeBytes: 0, mutations: 0 };
const setItem = Storage.prototype.setItem;
Storage.prototype.setItem = function (key, value) {
  if (this === window.localStorage) {
    const group = String(key).replace(/:.*/, ':*');
    probe.writes[group] = (probe.writes[group] || 0) + 1;
    probe.writeBytes += String(key).length + String(value).length;
  }
  return setItem.call(this, key, value);
};
new MutationObserver((records) => { probe.mutations += records.length; })
  .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
"""
READ_PROBES = "return JSON.parse(JSON.stringify(window.__benchProbe));"

QUOTED_ROWS = f"""
const rows = Array.from({ROWS});
const quoted = rows.filter((row) => !row.querySelector('.quote-shimmer')
  && Array.from(row.querySelectorAll('.stock-price')).some((cell) => /\\d/.test(cell.textContent)));
return [quoted.length, rows.length];
"""


def demo_securities() -> list:
    """(code, market, kind) of every security the demo market generates."""
    with open(UNIVERSE, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r'\{"(\d{6})", "(sh|sz|bj)", Kind::(stock|etf|index),', text)
    if not found:
        raise SystemExit(f"no securities found in {UNIVERSE}")
    return found


def watchlist_item(code: str, market: str, kind: str, order: int) -> dict:
    """A row of the cloud watchlist, as the page uploads it (an index is followed as a stock)."""
    local = market + code
    return {"market": market, "symbol": code, "instrumentType": "etf" if kind == "etf" else "stock", "currency": "CNY",
            "providerIds": {"eastmoney": ("1." if market == "sh" else "0.") + code,
                            "tencent": {"quote": local, "kline": local}, "sina": local},
            "code": code, "pinned": False, "order": order}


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


class DemoClock:
    """Keeps the demo market at the page's moved time, set once a second."""

    def __init__(self, fake):
        self.fake = fake
        self.offset_ms = 0
        self.stopped = threading.Event()
        self.thread = None

    def follow(self, offset_ms: int) -> None:
        self.offset_ms = offset_ms
        self.fake.demo_clock(int((time.time() * 1000 + offset_ms) // 1000))
        if self.thread is None:
            self.thread = threading.Thread(target=self._run, daemon=True)
            self.thread.start()

    def _run(self) -> None:
        while not self.stopped.wait(1):
            try:
                self.fake.demo_clock(int((time.time() * 1000 + self.offset_ms) // 1000))
            except OSError:
                pass

    def close(self) -> None:
        self.stopped.set()
        if self.thread is not None:
            self.thread.join(5)
        self.fake.demo_clock(None)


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


def ticks_of(path: str) -> int:
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def cpu_ticks(pids: list) -> tuple:
    """CPU ticks spent so far by each process and by each of its threads."""
    by_process, by_thread = {}, {}
    for pid in pids:
        try:
            by_process[pid] = ticks_of(f"/proc/{pid}/stat")
            for tid in os.listdir(f"/proc/{pid}/task"):
                by_thread[(pid, int(tid))] = ticks_of(f"/proc/{pid}/task/{tid}/stat")
        except (OSError, IndexError, ValueError):
            pass
    return by_process, by_thread


def pss_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    except (OSError, StopIteration):
        return 0


def command(path: str) -> str:
    try:
        with open(f"{path}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def read_tree(root: int, window_s: float, page=None, fake=None) -> dict:
    """CPU (% of one core) over the window, per process name and per thread
    name, and PSS (MiB) at its end; with a page, its counters over the window
    per minute and the quotes the demo market served in it."""
    before, before_threads = cpu_ticks(tree(root))
    probes_before = page.execute(READ_PROBES) if page else None
    served_before = fake.demo_call("GET", "/_fake/served-quotes") if page else None
    began = time.monotonic()
    time.sleep(window_s)
    served_after = fake.demo_call("GET", "/_fake/served-quotes") if page else None
    probes_after = page.execute(READ_PROBES) if page else None
    pids = tree(root)  # a process that came late is counted from its start
    after, after_threads = cpu_ticks(pids)
    elapsed = time.monotonic() - began
    tick = os.sysconf("SC_CLK_TCK")
    pss, cpu, threads = {}, {}, {}
    for pid in pids:
        name = command(f"/proc/{pid}")
        pss[name] = pss.get(name, 0) + pss_kib(pid) / 1024
        spent = (after.get(pid, 0) - before.get(pid, 0)) / tick
        cpu[name] = cpu.get(name, 0) + 100 * spent / elapsed
    for (pid, tid), ticks in after_threads.items():
        spent = (ticks - before_threads.get((pid, tid), 0)) / tick
        if spent > 0:
            # The main thread apart from other threads of the process's name (libpas's scavenger).
            thread = "main" if tid == pid else command(f"/proc/{pid}/task/{tid}")
            key = f"{command(f'/proc/{pid}')}/{thread}"
            threads[key] = threads.get(key, 0) + 100 * spent / elapsed
    result = {"cpu": sum(cpu.values()), "pss": sum(pss.values()), "processes": pss, "cpu_by_process": cpu,
              "cpu_by_thread": threads}
    if page:
        per_minute = 60 / elapsed
        writes = {key: (count - probes_before["writes"].get(key, 0)) * per_minute
                  for key, count in probes_after["writes"].items()}
        result["page"] = {
            "writes": sum(writes.values()),
            "writes_by_key": {key: value for key, value in writes.items() if value > 0},
            "write_kib": (probes_after["writeBytes"] - probes_before["writeBytes"]) * per_minute / 1024,
            "mutations": (probes_after["mutations"] - probes_before["mutations"]) * per_minute,
            "quotes": served_after["quotes"] - served_before["quotes"],
            "changes": served_after["changes"] - served_before["changes"],
        }
    return result


def app_pid(driver_pid: int) -> int:
    out = subprocess.run(["pgrep", "-P", str(driver_pid), "-f", harness.EXE], capture_output=True, text=True).stdout
    return int(out.split()[0])


def seed_watchlist(fake: signed_in.FakeServices, items: list) -> tuple:
    """Signs the demo user in at the service with these cloud watchlist rows;
    the session record and the device list the page keeps."""
    answer = fake.post("/auth/login", {"phone": signed_in.DEMO_PHONE, "password": signed_in.DEMO_PASSWORD})
    token = answer["session"]["access_token"]
    current = fake.call("GET", "/watchlist", token=token)
    fake.call("PUT", "/watchlist", {"codes": items, "updated_at": current["updated_at"]}, token=token)
    return json.dumps(dict(answer["session"], user=answer["user"])), json.dumps(items)


def wait_rows_quoted(page, count: int) -> None:
    page.wait_for(f"{ROWS}.length === {count}", timeout=30)
    page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0", timeout=30)


def measure_app(desktop: harness.Desktop, fake, clock: DemoClock, count: int, window_s: float) -> dict:
    with desktop.driver(settings=fake.settings) as page:
        wait_rows_quoted(page, count)
        offset = in_session_instant() - int(time.time() * 1000)
        page.execute(SET_PAGE_CLOCK, offset)
        clock.follow(offset)
        page.execute(INSTALL_PROBES)
        time.sleep(SETTLE_S)
        quoted, rows = page.execute(QUOTED_ROWS)
        if rows != count:
            raise harness.Failure("the watchlist lost rows while settling")
        print(f"  quoted {quoted} of {rows} rows", flush=True)
        pid = app_pid(page.session.proc.pid)
        shown = read_tree(pid, window_s, page, fake)
        page.invoke("plugin:window|hide")
        page.wait_for("document.visibilityState === 'hidden'")
        time.sleep(HIDE_SETTLE_S)
        hidden = read_tree(pid, window_s, page, fake)
        return {"shown": shown, "hidden": hidden, "quoted": quoted}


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


def median(values) -> float:
    values = list(values)
    return statistics.median(values) if values else 0


def summary(label: str, runs: list, memory: bool = True) -> str:
    def by_key(key: str, digits: int, top: int = 0) -> str:
        names = {name for r in runs for name in r[key]}
        figures = sorted(((median(r[key].get(name, 0) for r in runs), name) for name in names), reverse=True)
        if top:
            figures = figures[:top]
        return ", ".join(f"{name} {value:.{digits}f}" for value, name in figures)
    lines = [f"  {label}"]
    if memory:
        lines.append(f"    PSS {median(r['pss'] for r in runs):6.1f} MiB ({by_key('processes', 0)})")
    lines.append(f"    CPU {median(r['cpu'] for r in runs):.2f} % of a core ({by_key('cpu_by_process', 2)})")
    lines.append(f"      busiest threads: {by_key('cpu_by_thread', 2, top=6)}")
    pages = [r["page"] for r in runs if "page" in r]
    if pages:
        keys = sorted({key for p in pages for key in p["writes_by_key"]})
        by_storage_key = ", ".join(f"{key} {median(p['writes_by_key'].get(key, 0) for p in pages):.0f}" for key in keys)
        lines.append(f"    page: {median(p['changes'] for p in pages):.0f} quote changes reached it "
                     f"(of {median(p['quotes'] for p in pages):.0f} quotes served); "
                     f"per minute {median(p['writes'] for p in pages):.0f} local-storage writes "
                     f"({median(p['write_kib'] for p in pages):.0f} KiB; {by_storage_key or 'none'}), "
                     f"{median(p['mutations'] for p in pages):.0f} DOM mutations")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--window", type=float, default=30, help="seconds of CPU time read per start and state")
    opts = parser.parse_args()
    for exe in (harness.EXE, BARE):
        if not os.access(exe, os.X_OK):
            raise SystemExit(f"no executable at {exe}; build first")
    harness.ensure_private_bus()
    securities = demo_securities()
    items = [watchlist_item(code, market, kind, i) for i, (code, market, kind) in enumerate(securities)]
    print(f"{len(items)} watchlist rows: every security of the demo market", flush=True)
    fake = signed_in.FakeServices(demo=True)
    clock = DemoClock(fake)
    desktop = harness.Desktop()
    load_before = os.getloadavg()
    app, bare, quoted = [], [], []
    try:
        record, device_list = seed_watchlist(fake, items)
        with desktop.driver(settings=fake.settings) as page:
            page.wait_for("document.readyState === 'complete'")
            page.execute("localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]);"
                         "localStorage.setItem(arguments[2], arguments[3]);",
                         AUTH_SESSION_KEY, record, DEVICE_WATCHLIST_KEY, device_list)
            page.navigate(harness.MAIN_URL)
            wait_rows_quoted(page, len(items))
        for round_number in range(opts.rounds):
            print(f"round {round_number + 1} of {opts.rounds} (load average {os.getloadavg()[0]:.1f})", flush=True)
            proc = subprocess.Popen([BARE], env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                bare.append(measure_plain(proc, opts.window))
            finally:
                stop(proc)
            result = measure_app(desktop, fake, clock, len(items), opts.window)
            app.append(result)
            quoted.append(result["quoted"])
        clock.close()
        proc = subprocess.Popen([harness.EXE], env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            plain = measure_plain(proc, opts.window)
        finally:
            stop(proc)
    finally:
        clock.stopped.set()
        desktop.close()
        fake.close()
    load_after = os.getloadavg()
    print(f"process tree {SETTLE_S} s after the rows' quotes, CPU over {opts.window:.0f} s per state "
          f"({opts.rounds} rounds, alternating; load average {load_before[0]:.1f} before, "
          f"{load_after[0]:.1f} after, {os.cpu_count()} cores):")
    print(summary("bare webview", bare))
    rows = f"{len(items)} rows polling in session, quoted {min(quoted)}-{max(quoted)} of {len(items)}"
    print(summary(f"tavelund, {rows}, window shown", [r["shown"] for r in app]))
    print(summary(f"tavelund, {rows}, window hidden", [r["hidden"] for r in app], memory=False))
    print(summary("tavelund plain launch, own clock", [plain]))
    excess = median(r["shown"]["pss"] for r in app) - median(r["pss"] for r in bare)
    print(f"  PSS excess over bare: {excess:+.1f} MiB")


if __name__ == "__main__":
    main()
