"""Idle cost beside its floor: Tavelund in session, signed in with every
security of the demo market as a watchlist row, and in the same seconds a
minimal page doing the same visible work (bench/framework/idle_floor_page.html
in the bare WebKitGTK program: the same rows' name, code, price and change,
the same quotes from the same demo market on the watchlist's rate, only the
changed text cells written), window shown and window hidden. The plain bare
program (nothing but its inline page) runs beside them as the memory
baseline.

Both trees are read over the same window of seconds, so the machine's load
falls on both alike; per round the CPU ratio Tavelund/floor is taken for the
shown and for the hidden window, and the medians are printed:

    idle CPU Tavelund/floor: shown R×, hidden R×

then each side's PSS and USS (the sum over its process tree; USS is the
private part of each process, which does not move with what other programs
map) beside the bare program's. `--long MINUTES` keeps the two running
afterwards, window shown, and prints the USS growth of each side over that
time (read every minute). `--screenshot` keeps a picture of Tavelund's window
taken at once after it is shown again from hidden. `--detail minute` (or
`day`) keeps the detail of the first row open on that period while it is
read, over the same watchlist: the floor page has no chart, so the ratio
then says what the open chart adds.

The page's clock and the demo market's are moved into the A-share session as
in memory_idle.py (so Tavelund runs in automation mode); the floor page has
no clock of its own to move.

    /usr/bin/python3 bench/framework/idle_floor.py [--rounds N] [--window S] [--long MINUTES] [--screenshot]
                                                   [--detail minute|day]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import memory_idle as idle  # noqa: E402
from memory_idle import harness, signed_in  # noqa: E402

FLOOR_PAGE = os.path.join(HERE, "idle_floor_page.html")
SHOW_SETTLE_S = 5
FLOOR_ROWS = "document.querySelectorAll('.row').length"
DETAIL_LABELS = {"minute": "分", "day": "日"}
DETAIL_DRAWN = ("document.querySelector('.kline-period.is-active')?.textContent === arguments[0] && "
                "performance.getEntriesByName('tavelund:detail-first-candles').length > 0 && "
                "!document.querySelector('.stock-detail-loading') && !document.querySelector('.stock-detail-stage.is-fading')")


def open_detail(page, period: str) -> None:
    """The first row's detail, on `period`, drawn."""
    label = DETAIL_LABELS[period]
    page.execute("document.querySelector('[data-watchlist-row]').click();")
    page.wait_for("performance.getEntriesByName('tavelund:detail-first-candles').length > 0", timeout=60)
    page.execute("[...document.querySelectorAll('.kline-period')].find((tab) => tab.textContent === arguments[0]).click();",
                 label)
    page.wait_for(DETAIL_DRAWN.replace("arguments[0]", repr(label)), timeout=60)


def memory_kib(pid: int) -> tuple:
    """(PSS, USS) of one process in KiB."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name == "Pss":
                    pss = int(rest.split()[0])
                elif name in ("Private_Clean", "Private_Dirty"):
                    uss += int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        pass
    return pss, uss


def tree_memory(root: int) -> dict:
    """PSS and USS (MiB) summed over the tree, and USS per process name."""
    pss = uss = 0
    by_name = {}
    for pid in idle.tree(root):
        p, u = memory_kib(pid)
        pss += p
        uss += u
        name = idle.command(f"/proc/{pid}")
        by_name[name] = by_name.get(name, 0) + u / 1024
    return {"pss": pss / 1024, "uss": uss / 1024, "uss_by_process": by_name}


def thread_times(pids: list) -> dict:
    """Nanoseconds on a CPU so far, per (process, thread), from the scheduler's
    own count (clock ticks would round a quiet page's few milliseconds away)."""
    times = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    times[(pid, int(tid))] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return times


def served(fake) -> int:
    return fake.demo_call("GET", "/_fake/served-quotes")["quotes"]


def read_together(sides: dict, window_s: float) -> dict:
    """CPU (% of one core) of each tree over the same seconds, with its busiest
    threads, and the quotes its own demo market served it per minute."""
    before = {name: thread_times(idle.tree(root)) for name, (root, _) in sides.items()}
    quotes_before = {name: served(fake) for name, (_, fake) in sides.items()}
    began = time.monotonic()
    time.sleep(window_s)
    elapsed = time.monotonic() - began
    after = {name: thread_times(idle.tree(root)) for name, (root, _) in sides.items()}
    quotes_after = {name: served(fake) for name, (_, fake) in sides.items()}
    result = {}
    for name in sides:
        threads = {}
        for (pid, tid), ns in after[name].items():
            spent = (ns - before[name].get((pid, tid), 0)) / 1e9 * 100 / elapsed
            if spent > 0:
                thread = "main" if tid == pid else idle.command(f"/proc/{pid}/task/{tid}")
                key = f"{idle.command(f'/proc/{pid}')}/{thread}"
                threads[key] = threads.get(key, 0) + spent
        result[name] = {"cpu": sum(threads.values()), "threads": threads,
                        "quotes": (quotes_after[name] - quotes_before[name]) * 60 / elapsed}
    return result


def wait_floor_rows(log_path: str, count: int) -> None:
    """The floor page says on its console when every row shows its first quote."""
    wanted = f"[floor] first quotes drawn: {count} rows"

    def drawn() -> bool:
        with open(log_path, errors="replace") as f:
            return wanted in f.read()
    harness.wait_until(drawn, timeout=30, what="the floor page's first quotes")


def move_window(desktop, pid: int, x: int, y: int) -> None:
    """Puts a program's window where it overlaps no other, so each paints all
    of itself (the floor and the bare program share their window's title)."""
    def run(*args: str) -> str:
        return subprocess.run(["xdotool", *args], env=desktop.env(), capture_output=True, text=True).stdout

    for wid in run("search", "--name", "^bare-webview$").split():
        if run("getwindowpid", wid).strip() == str(pid):
            subprocess.run(["xdotool", "windowmove", wid, str(x), str(y)], env=desktop.env(), check=False)


def median(values) -> float:
    values = list(values)
    return statistics.median(values) if values else 0


def busiest(runs: list, top: int = 6) -> str:
    names = {name for run in runs for name in run["threads"]}
    figures = sorted(((median(run["threads"].get(name, 0) for run in runs), name) for name in names), reverse=True)
    return ", ".join(f"{name} {value:.2f}" for value, name in figures[:top])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--window", type=float, default=30, help="seconds of CPU time read per round and state")
    parser.add_argument("--long", type=float, default=0, help="minutes of a further run for the USS growth")
    parser.add_argument("--screenshot", action="store_true", help="keep Tavelund's window as shown again from hidden")
    parser.add_argument("--detail", choices=sorted(DETAIL_LABELS), help="the first row's detail open on this period")
    opts = parser.parse_args()
    for exe in (harness.EXE, idle.BARE):
        if not os.access(exe, os.X_OK):
            raise SystemExit(f"no executable at {exe}; build first")
    harness.ensure_private_bus()
    securities = idle.demo_securities()
    items = [idle.watchlist_item(code, market, kind, i) for i, (code, market, kind) in enumerate(securities)]
    secids = [("1." if market == "sh" else "0.") + code for code, market, _ in securities]
    print(f"{len(items)} watchlist rows: every security of the demo market", flush=True)
    # Each side has its own demo market, on one clock: the same quotes, counted apart.
    fake = signed_in.FakeServices(demo=True)
    floor_fake = signed_in.FakeServices(demo=True)
    clock = idle.DemoClock(fake)
    floor_clock = idle.DemoClock(floor_fake)
    desktop = harness.Desktop()
    load_before = os.getloadavg()
    procs = []
    rounds = []
    try:
        record, device_list = idle.seed_watchlist(fake, items)
        with desktop.driver(settings=fake.settings) as page:
            page.wait_for("document.readyState === 'complete'")
            page.execute("localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]);"
                         "localStorage.setItem(arguments[2], arguments[3]);",
                         idle.AUTH_SESSION_KEY, record, idle.DEVICE_WATCHLIST_KEY, device_list)
            page.navigate(harness.MAIN_URL)
            idle.wait_rows_quoted(page, len(items))
        with desktop.driver(settings=fake.settings) as page:
            idle.wait_rows_quoted(page, len(items))
            offset = idle.in_session_instant() - int(time.time() * 1000)
            page.execute(idle.SET_PAGE_CLOCK, offset)
            clock.follow(offset)
            floor_clock.follow(offset)
            app = idle.app_pid(page.session.proc.pid)
            query = urllib.parse.urlencode({"api": floor_fake.settings["market.eastmoney.push2_base"],
                                            "secids": ",".join(secids)})
            floor_log = os.path.join(desktop.tmp, "floor.log")
            with open(floor_log, "w") as log:
                # The console carries one line once the rows are drawn, and any failure.
                floor = subprocess.Popen([idle.BARE, "--page", FLOOR_PAGE, "--query", query,
                                          "--trust-cert", floor_fake.settings["tls.ca_file"]],
                                         env=desktop.env(extra={"TAVELUND_PAGE_CONSOLE": "1"}), stdout=log,
                                         stderr=subprocess.STDOUT)
            bare = subprocess.Popen([idle.BARE], env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs = [floor, bare]
            wait_floor_rows(floor_log, len(items))
            move_window(desktop, floor.pid, 820, 40)
            move_window(desktop, bare.pid, 820, 420)
            if opts.detail:
                open_detail(page, opts.detail)
                print(f"  Tavelund: the first row's detail open on {DETAIL_LABELS[opts.detail]}", flush=True)
            time.sleep(idle.SETTLE_S)
            quoted, rows = page.execute(idle.QUOTED_ROWS)
            print(f"  Tavelund: quoted {quoted} of {rows} rows (load average {os.getloadavg()[0]:.1f})", flush=True)
            roots = {"tavelund": (app, fake), "floor": (floor.pid, floor_fake)}
            memory = None
            for number in range(opts.rounds):
                if floor.poll() is not None:
                    raise SystemExit(f"the floor program ended with {floor.returncode}")
                shown = read_together(roots, opts.window)
                memory = {"tavelund": tree_memory(app), "floor": tree_memory(floor.pid), "bare": tree_memory(bare.pid)}
                page.invoke("plugin:window|hide")
                floor.send_signal(signal.SIGUSR2)
                page.wait_for("document.visibilityState === 'hidden'")
                time.sleep(idle.HIDE_SETTLE_S)
                hidden = read_together(roots, opts.window)
                if floor.poll() is not None:
                    raise SystemExit(f"the floor program ended with {floor.returncode}")
                page.invoke("plugin:window|show")
                floor.send_signal(signal.SIGUSR2)
                if opts.screenshot and number == 0:
                    path = page.screenshot("idle_floor_shown_from_hidden")
                    signed_in.crop_to_window(desktop, path, page)
                    print(f"  screenshot right after showing: {path}", flush=True)
                page.wait_for("document.visibilityState === 'visible'")
                move_window(desktop, floor.pid, 820, 40)
                rounds.append({"shown": shown, "hidden": hidden, "memory": memory})
                ratio_shown = shown["tavelund"]["cpu"] / max(shown["floor"]["cpu"], 1e-9)
                ratio_hidden = hidden["tavelund"]["cpu"] / max(hidden["floor"]["cpu"], 1e-9)
                print(f"  round {number + 1} of {opts.rounds}: shown {shown['tavelund']['cpu']:.2f} / "
                      f"{shown['floor']['cpu']:.2f} % = {ratio_shown:.2f}×, hidden {hidden['tavelund']['cpu']:.2f} / "
                      f"{hidden['floor']['cpu']:.2f} % = {ratio_hidden:.2f}× (load average {os.getloadavg()[0]:.1f})",
                      flush=True)
                time.sleep(SHOW_SETTLE_S)
            growth = None
            if opts.long > 0:
                start = {"tavelund": tree_memory(app), "floor": tree_memory(floor.pid)}
                samples = []
                end_at = time.monotonic() + opts.long * 60
                while time.monotonic() < end_at:
                    time.sleep(min(60, max(0, end_at - time.monotonic())))
                    samples.append({"tavelund": tree_memory(app)["uss"], "floor": tree_memory(floor.pid)["uss"]})
                end = {"tavelund": tree_memory(app), "floor": tree_memory(floor.pid)}
                growth = {"start": start, "end": end, "samples": samples}
    finally:
        for proc in procs:
            idle.stop(proc)
        clock.close()
        floor_clock.close()
        desktop.close()
        fake.close()
        floor_fake.close()
    load_after = os.getloadavg()

    def ratio(state: str) -> float:
        return median(r[state]["tavelund"]["cpu"] / max(r[state]["floor"]["cpu"], 1e-9) for r in rounds)

    if opts.detail:
        print(f"Tavelund with the first row's detail open on {DETAIL_LABELS[opts.detail]}")
    print(f"{len(rounds)} rounds of {opts.window:.0f} s per state, both sides in the same seconds "
          f"(load average {load_before[0]:.1f} before, {load_after[0]:.1f} after, {os.cpu_count()} cores)")
    print(f"idle CPU Tavelund/floor: shown {ratio('shown'):.2f}×, hidden {ratio('hidden'):.2f}×")
    for side in ("tavelund", "floor"):
        for state in ("shown", "hidden"):
            runs = [r[state][side] for r in rounds]
            print(f"  {side} {state}: CPU {median(run['cpu'] for run in runs):.2f} % of a core, "
                  f"{median(run['quotes'] for run in runs):.0f} quotes a minute; busiest threads: {busiest(runs)}")
    for side in ("tavelund", "floor", "bare"):
        pss = median(r["memory"][side]["pss"] for r in rounds)
        uss = median(r["memory"][side]["uss"] for r in rounds)
        extra = ""
        if side != "bare":
            bare_pss = median(r["memory"]["bare"]["pss"] for r in rounds)
            bare_uss = median(r["memory"]["bare"]["uss"] for r in rounds)
            extra = f" (bare {pss - bare_pss:+.1f} MiB PSS, {uss - bare_uss:+.1f} MiB USS)"
        names = rounds[-1]["memory"][side]["uss_by_process"]
        parts = ", ".join(f"{name} {value:.0f}" for name, value in sorted(names.items(), key=lambda kv: -kv[1]))
        print(f"  {side}: PSS {pss:.1f} MiB, USS {uss:.1f} MiB{extra}; USS by process: {parts}")
    if growth:
        minutes = opts.long
        for side in ("tavelund", "floor"):
            first, last = growth["start"][side], growth["end"][side]
            trail = " ".join(f"{s[side]:.0f}" for s in growth["samples"])
            by_process = ", ".join(f"{name} {last['uss_by_process'].get(name, 0) - value:+.1f}"
                                   for name, value in first["uss_by_process"].items())
            print(f"  USS growth over {minutes:.0f} min, {side}: {last['uss'] - first['uss']:+.1f} MiB "
                  f"({by_process}; every minute: {trail})")


if __name__ == "__main__":
    main()
