"""Opening the stock detail to its first drawn candles, in the real window,
against the real back end on the fake data server (500 day bars of sh 600000).

Each opening is timed in the page, from the click on the watchlist row to the
performance mark the detail sets at the frame that paints its first candles.

- memory cache: the detail is closed and opened again within the loader's
  five fresh minutes, so the bars come from the page's memory cache;
- cold: before each opening the stored K-line copies are removed and the
  page is loaded again, so the bars are fetched through the back end.

    /usr/bin/python3 bench/market/detail_open.py [--openings N]
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402
from fake_services import FakeServices  # noqa: E402
from signed_in import DEMO_PASSWORD, DEMO_PHONE  # noqa: E402
from test_market_views import AUTH_SESSION_KEY, DEVICE_WATCHLIST_KEY, cloud_item  # noqa: E402

MARK = "tavelund:detail-first-candles"

OPEN_AND_TIME = """
const [mark, done] = arguments;
performance.clearMarks(mark);
const row = document.querySelector('[data-watchlist-row]');
const started = performance.now();
row.click();
const poll = () => {
  const entry = performance.getEntriesByName(mark)[0];
  if (entry) done(entry.startTime - started);
  else setTimeout(poll, 1);
};
poll();
"""


def reload(page) -> None:
    """Loads the page again; the driver now and then refuses a navigation once."""
    try:
        page.navigate(harness.MAIN_URL)
    except harness.Failure:
        page.navigate(harness.MAIN_URL)


def wait_rows(page) -> None:
    page.wait_for("document.querySelectorAll('[data-watchlist-row]').length === 1", timeout=30)
    page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0", timeout=30)


def close_detail(page) -> None:
    page.execute("document.querySelector('.stock-detail-back').click();")
    page.wait_for("document.querySelector('.stock-detail') === null", timeout=10)


def open_timed(page) -> float:
    if page.execute("return document.querySelector('[data-watchlist-row]').getAttribute('data-watchlist-row');") != "sh:600000":
        raise harness.Failure("the watchlist does not start with sh:600000")
    elapsed = page.execute_async(OPEN_AND_TIME, MARK)
    failed = page.execute("return document.querySelector('.stock-detail-error')?.textContent ?? null;")
    if failed:
        raise harness.Failure(f"the detail failed to load: {failed}")
    return elapsed


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--openings", type=int, default=20)
    options = parser.parse_args()
    harness.ensure_private_bus()
    desktop = harness.Desktop()
    fake = FakeServices()
    try:
        answer = fake.call("POST", "/auth/login", {"phone": DEMO_PHONE, "password": DEMO_PASSWORD})
        record = json.dumps(dict(answer["session"], user=answer["user"]))
        token = answer["session"]["access_token"]
        current = fake.call("GET", "/watchlist", token=token)
        fake.call("PUT", "/watchlist", {"codes": [cloud_item("600000", 0)], "updated_at": current["updated_at"]},
                 token=token)
        with desktop.driver(settings=fake.settings) as page:
            page.wait_for("document.readyState === 'complete'")
            # The one row: the 500-bar series of sh 600000.
            page.execute("localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]);"
                         "localStorage.setItem(arguments[2], arguments[3]);",
                         AUTH_SESSION_KEY, record, DEVICE_WATCHLIST_KEY, json.dumps(["600000"]))
            cold = []
            for _ in range(options.openings):
                page.execute("Object.keys(localStorage).filter((k) => k.startsWith('cache:kline:'))"
                             ".forEach((k) => localStorage.removeItem(k));")
                reload(page)
                wait_rows(page)
                cold.append(open_timed(page))
                bars = page.execute("return document.querySelectorAll('.stock-detail-chart canvas').length;")
                if bars == 0:
                    raise harness.Failure("no chart was drawn")
            warm = []
            for _ in range(options.openings):
                close_detail(page)
                warm.append(open_timed(page))
    finally:
        fake.close()
        desktop.close()
    for label, figures in (("memory cache", warm), ("cold", cold)):
        print(f"detail open to first candles ({label}, 500 day bars): p50 {statistics.median(figures):.1f} ms, "
              f"min {min(figures):.1f} ms, max {max(figures):.1f} ms over {len(figures)} openings")


if __name__ == "__main__":
    main()
