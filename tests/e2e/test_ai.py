"""The AI tab in the real window against the fake account service: the
one-time notice, a question whose answer grows while it streams and then
carries the disclaimer, a deep-analysis answer shown as its card, a broken
stream that offers a retry, and a slow answer that never shows half a marker
while it streams nor copies one after a stop at its cut points. Screenshots
of the streaming, stopped and finished answers and the cards are kept
(cropped to the window)."""

import json
import time

import harness
import signed_in
from signed_in import TYPE_INTO

DISCLAIMER = "内容由 AI 生成,仅为公开市场信息的整理与展示,不构成任何投资建议。市场有风险,投资需谨慎。"


def anomaly_point(dimension: str, label: str, text: str, sentiment: str, chart=None) -> dict:
    numbers = [] if chart is None else [{"label": "净额", "value": 1.2e8, "display": "+1.20亿",
                                         "unit": "CNY_AMOUNT", "sentiment": sentiment}]
    return {"dimension": dimension, "label": label, "text": text, "sentiment": sentiment,
            "numbers": numbers, "chartData": chart}


# A stock-anomaly answer as the service writes it, with a line and a bar chart.
STOCK_ANOMALY = {
    "kind": "stock_anomaly", "version": 1, "asOf": "2026-05-06 14:30", "dataDate": "2026-05-06",
    "conclusion": "放量上涨，主力资金连续两日净流入，板块同步走强。",
    "stock": {"code": "600519", "name": "贵州茅台", "market": "sh", "price": 1712.5, "changePercent": 3.21,
              "isStale": False},
    "points": [
        anomaly_point("price", "价格", "早盘高开后震荡走高。", "positive", {
            "title": "分时走势", "type": "line", "unit": "CNY",
            "series": [{"label": t, "value": v, "sentiment": "positive"}
                       for t, v in [("09:30", 1660), ("10:30", 1682), ("11:30", 1675), ("13:30", 1698), ("14:30", 1712.5)]]}),
        anomaly_point("sector", "板块", "白酒板块整体上涨。", "positive"),
        anomaly_point("fund_flow", "资金", "主力资金净流入。", "positive", {
            "title": "近五日主力净额", "type": "bar", "unit": "CNY_AMOUNT",
            "series": [{"label": d, "value": v, "sentiment": "positive" if v >= 0 else "negative"}
                       for d, v in [("4/29", -3e7), ("4/30", 2e7), ("5/5", -1e7), ("5/6", 1.2e8)]]}),
        anomaly_point("news", "消息", "暂无重大公告。", "neutral"),
        anomaly_point("dragon_tiger", "龙虎榜", "未上榜。", "missing"),
    ],
    "sources": [{"name": "演示 · 资金流向", "url": "https://data.tavelund.test/flow#top", "dataDate": None}],
    "followUps": [{"id": "fund_flow_detail", "label": "资金明细", "prompt": "贵州茅台今天的主力资金明细？"}],
}

LAST_ANSWER = """
const answers = [...document.querySelectorAll('.ai-message-assistant')];
const last = answers[answers.length - 1];
return last ? {status: last.dataset.status, text: last.querySelector('.ai-answer')?.textContent ?? ''} : null;
"""

# The answer's text as the page received it: every delta the stream's events
# carried so far, recorded from the page's own decoding of the stream (the
# one decoding in pieces, which may split a long event anywhere).
RECORD_DELTAS = """
window.__aiStream = '';
const decode = TextDecoder.prototype.decode;
TextDecoder.prototype.decode = function (input, options) {
  const text = decode.call(this, input, options);
  if (options?.stream) this.__aiStream = true;
  if (this.__aiStream) window.__aiStream += text;
  return text;
};
"""
ARRIVED = """() => window.__aiStream.split(/\\r?\\n/).filter((line) => line.startsWith('data:')).map((line) => {
  try { return JSON.parse(line.slice(5)).delta ?? ''; } catch { return ''; }
}).join('')"""

# Every state of a streaming answer, kept by the page itself: what had
# arrived at each piece the page decoded, and what the tab showed at each
# change of its text, however slow the page is to answer a sample.
RECORD_STREAM_STATES = f"""
window.__aiArrivals = [];
window.__aiShown = [];
const arrived = {ARRIVED};
const decode = TextDecoder.prototype.decode;
TextDecoder.prototype.decode = function (input, options) {{
  const text = decode.call(this, input, options);
  if (this.__aiStream) window.__aiArrivals.push(arrived());
  return text;
}};
new MutationObserver(() => {{
  const answer = [...document.querySelectorAll('.ai-message-assistant')].pop();
  if (answer?.dataset.status !== 'streaming') return;
  window.__aiShown.push({{answer: answer.innerText, screen: document.querySelector('.ai-panel').innerText}});
}}).observe(document.body, {{subtree: true, childList: true, characterData: true, attributes: true}});
"""

LAST_STATUS = "[...document.querySelectorAll('.ai-message-assistant')].pop()?.dataset.status"

# What the AI tab shows, as a person reads it.
SCREEN_TEXT = "return document.querySelector('.ai-panel').innerText;"

# One look at the AI tab while an answer streams: the last answer's status
# and text, all the tab shows, and what the stream had brought by then.
SAMPLE = f"""
const answer = [...document.querySelectorAll('.ai-message-assistant')].pop();
return {{status: answer?.dataset.status ?? null, answer: answer?.innerText ?? '',
        screen: document.querySelector('.ai-panel').innerText, arrived: ({ARRIVED})()}};
"""

# The last answer's source block: its summary and its buttons (label, text).
LAST_SOURCES = """
const answer = [...document.querySelectorAll('.ai-message-assistant')].pop();
const block = answer?.querySelector('.ai-answer-sources');
return {summary: block?.querySelector('summary')?.textContent ?? null,
        buttons: [...(block?.querySelectorAll('button') ?? [])].map((b) => [b.getAttribute('aria-label'), b.textContent])};
"""


class AiTabTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.fake = signed_in.FakeServices()
        self.addCleanup(self.fake.close)

    def crop_to_window(self, path: str, page) -> None:
        signed_in.crop_to_window(self.desktop, path, page)

    def ask(self, page, question: str) -> None:
        page.wait_for("!document.querySelector('.ai-composer textarea').disabled")
        page.execute(TYPE_INTO, ".ai-composer textarea", question)
        page.wait_for("document.querySelector('.ai-send.is-ready')")
        page.execute("document.querySelector('.ai-send.is-ready').click();")

    def test_a_streamed_answer_a_deep_analysis_card_and_a_retry(self):
        # A pause between deltas long enough to watch the answer grow.
        self.fake.post("/_fake/ai", {"delta_delay_ms": 150})
        with self.desktop.driver(settings=self.fake.settings) as page:
            signed_in.sign_in(page)
            self.fake.post("/_fake/ai/messages", {"role": "user", "content": "贵州茅台今天为什么上涨？"})
            self.fake.post("/_fake/ai/messages", {"content": json.dumps(STOCK_ANOMALY, ensure_ascii=False)})
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"AI 助手\"]').click();")

            # The notice covers the tab until the service has the acknowledgement.
            page.wait_for("document.querySelector('.ai-disclaimer-dialog')")
            time.sleep(0.2)
            self.crop_to_window(page.screenshot("ai-notice"), page)
            page.execute("[...document.querySelectorAll('.ai-disclaimer-dialog button')]"
                         ".find((b) => b.textContent === '我知道了').click();")
            page.wait_for("!document.querySelector('.ai-disclaimer-dialog')")
            self.assertTrue(self.fake.get("/_fake/ai")["acknowledged"])
            self.assertTrue(page.execute("return localStorage.getItem('tavelund_ai_disclaimer_ack_v1:u-demo') === '1';"))
            # The stored stock-anomaly answer comes back from history as its card.
            page.wait_for("document.querySelector('.stock-anomaly-card svg[aria-label=\"分时走势折线图\"]') && "
                          "document.querySelector('.stock-anomaly-card svg[aria-label=\"近五日主力净额柱状图\"]')")
            page.execute("document.querySelector('.stock-anomaly-card').scrollIntoView({block: 'start'});")
            time.sleep(0.3)
            self.crop_to_window(page.screenshot("ai-stock-anomaly-card"), page)
            page.execute("document.querySelector('.anomaly-chart-section').scrollIntoView({block: 'start'});")
            time.sleep(0.3)
            self.crop_to_window(page.screenshot("ai-stock-anomaly-charts"), page)

            # The answer grows chunk by chunk, then gets the disclaimer.
            self.ask(page, "今天大盘怎么样")
            seen = []
            shot = None
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                answer = page.execute(LAST_ANSWER)
                if answer and answer["status"] == "streaming":
                    if not seen or len(answer["text"]) > len(seen[-1]):
                        seen.append(answer["text"])
                    if shot is None and len(seen) >= 3:
                        shot = page.screenshot("ai-answer-streaming")
                        self.crop_to_window(shot, page)
                if answer and answer["status"] == "done":
                    break
                time.sleep(0.05)
            self.assertGreaterEqual(len(seen), 3, seen)
            page.wait_for("[...document.querySelectorAll('.ai-message-assistant .ai-disclaimer')]"
                          f".some((p) => p.textContent === {json.dumps(DISCLAIMER)})")
            final = page.execute(LAST_ANSWER)
            self.assertIn("你问的是：今天大盘怎么样", final["text"])
            self.assertIn("来源(1)", final["text"])
            # Every state seen while streaming was a longer start of the same answer.
            self.assertTrue(all(final["text"].startswith(text[:8]) for text in seen), seen)
            self.assertLess(len(seen[0]), len(seen[-1]))
            time.sleep(0.3)
            self.crop_to_window(page.screenshot("ai-answer-done"), page)

            # A deep analysis of a watchlist stock comes back as its card.
            self.fake.post("/_fake/ai", {"delta_delay_ms": 20})
            self.ask(page, "深度分析一下 600519")
            page.wait_for("document.querySelector('.deep-analysis-card')", timeout=30)
            chat = [r for r in self.fake.get("/_fake/requests?path=/ai/chat")["requests"]]
            self.assertEqual(chat[-1]["body"]["stock"]["code"], "600519")
            # The page asked the back end for the financial reports and sent them as one bundle.
            bundles = chat[-1]["body"].get("market_data", [])
            self.assertEqual([(b["kind"], b["code"], b["market"]) for b in bundles], [("deepFinancials", "600519", "sh")])
            layers = page.execute("return [...document.querySelectorAll('.deep-layer-title')].map((t) => t.textContent);")
            self.assertEqual(len(layers), 8)
            self.assertEqual(layers[0], "能力圈")
            page.execute("document.querySelector('.deep-layer summary').click();")
            page.execute("document.querySelector('.deep-analysis-card').scrollIntoView({block: 'start'});")
            time.sleep(0.3)
            self.crop_to_window(page.screenshot("ai-deep-analysis-card"), page)

            # A stream that breaks before its completion offers a retry that succeeds.
            self.fake.post("/_fake/ai", {"break_next": 1})
            self.ask(page, "再说一次")
            page.wait_for("[...document.querySelectorAll('.ai-retry')].some((b) => b.textContent === '生成失败 · 点击重试')",
                          timeout=20)
            page.execute("document.querySelector('.ai-retry').click();")
            page.wait_for("(() => { const a = [...document.querySelectorAll('.ai-message-assistant')].pop();"
                          " return a && a.dataset.status === 'done'; })()", timeout=20)
            self.assertEqual(len([r for r in self.fake.get("/_fake/requests?path=/ai/chat")["requests"]
                                  if r["body"]["message"] == "再说一次"]), 2)

    def test_a_stop_inside_the_source_line_keeps_no_source_made_from_it(self):
        # Pieces of three characters, far enough apart to stop inside the source line.
        self.fake.post("/_fake/ai", {"delta_delay_ms": 400})
        with self.desktop.driver(settings=self.fake.settings) as page:
            signed_in.sign_in(page)
            page.execute(RECORD_DELTAS)
            self.open_ai_tab(page)

            self.ask(page, "今天大盘怎么样")
            # What arrived so far reaches into the source line's address, as in "https://news.tav".
            page.wait_for(f"({ARRIVED})().includes('https://news.tav')", timeout=30)
            self.press(page, ".ai-send")
            page.wait_for("(() => { const a = [...document.querySelectorAll('.ai-message-assistant')].pop();"
                          " return a && a.dataset.status === 'stopped'; })()", timeout=30)
            arrived = page.execute(f"return ({ARRIVED})();")
            self.assertIn("<SOURCES>\n- [演示资讯](https://news.tav", arrived)
            self.assertFalse(arrived.endswith("\n"), arrived)
            stopped = page.execute(LAST_SOURCES)
            self.assertEqual(stopped["summary"], None, stopped)
            self.assertEqual(stopped["buttons"], [], stopped)
            body = "这是演示服务的回答。\n\n**要点**\n- 你问的是：今天大盘怎么样\n- 以上仅为公开信息整理"
            self.assertEqual(self.copy_last_answer(page), body)
            self.crop_to_window(page.screenshot("ai-answer-stopped-in-source"), page)

            # The same answer whole: one source, named by its host, copied with its address.
            self.fake.post("/_fake/ai", {"delta_delay_ms": 20})
            self.ask(page, "今天大盘怎么样")
            page.wait_for("(() => { const a = [...document.querySelectorAll('.ai-message-assistant')].pop();"
                          " return a && a.dataset.status === 'done'; })()", timeout=30)
            done = page.execute(LAST_SOURCES)
            self.assertEqual(done["summary"], "来源(1)", done)
            self.assertEqual(done["buttons"], [["打开来源：news.tavelund.test", "news.tavelund.test"]], done)
            self.assertEqual(self.copy_last_answer(page),
                             body + "\n\n来源\n- news.tavelund.test: https://news.tavelund.test/today")
            self.press(page, ".ai-answer-sources summary")
            page.wait_for("[...document.querySelectorAll('.ai-answer-sources')].pop()?.open === true")
            time.sleep(0.3)
            self.crop_to_window(page.screenshot("ai-answer-whole-source"), page)

    def test_a_deep_analysis_stopped_while_it_streams_shows_and_copies_no_json(self):
        # The document comes in pieces of 400 characters, far enough apart to stop between them.
        self.fake.post("/_fake/ai", {"delta_delay_ms": 300})
        with self.desktop.driver(settings=self.fake.settings) as page:
            signed_in.sign_in(page)
            page.wait_for("window.innerWidth === 400 && window.innerHeight === 300")
            page.execute(RECORD_DELTAS)
            self.open_ai_tab(page)

            # Stopped early, inside the document's head, and late, among its last layers.
            moments = [("early", f"({ARRIVED})().length >= 400"),
                       ("late", f"({ARRIVED})().includes('\"id\":\"expectations_gap\"')")]
            for moment, reached in moments:
                page.execute("window.__aiStream = '';")
                self.ask(page, "深度分析一下 600519")
                page.wait_for(f"{reached} && {LAST_STATUS} === 'streaming'", timeout=30)
                streaming = page.execute(SCREEN_TEXT)
                self.assertNoJson(streaming, f"{moment}, streaming")
                self.assertIn("正在为您准备精确的信息…", streaming)
                if moment == "early":
                    self.crop_to_window(page.screenshot("ai-deep-analysis-streaming-400x300"), page)

                self.press(page, ".ai-send")
                page.wait_for(f"{LAST_STATUS} === 'stopped'", timeout=30)
                arrived = page.execute(f"return ({ARRIVED})();")
                self.assertTrue(arrived.startswith('{"kind":"deep_analysis"'), arrived[:80])
                stopped = page.execute(SCREEN_TEXT)
                self.assertNoJson(stopped, f"{moment}, stopped")
                self.assertIn("已停止", stopped)
                self.assertIn("回答未生成完整", stopped)
                copied = self.copy_last_answer(page)
                self.assertIsNotNone(copied)
                self.assertNoJson(copied, f"{moment}, copied")
                if moment == "late":
                    self.crop_to_window(page.screenshot("ai-deep-analysis-stopped-400x300"), page)

    def test_a_slow_answer_never_shows_half_a_marker_nor_copies_one_after_a_stop(self):
        # As a slow connection gives them: a piece of three characters every 350 ms.
        self.fake.post("/_fake/ai", {"delta_delay_ms": 350})
        with self.desktop.driver(settings=self.fake.settings) as page:
            signed_in.sign_in(page)
            page.execute(RECORD_DELTAS)
            self.open_ai_tab(page)

            page.execute(RECORD_STREAM_STATES)
            # The page decoded a state inside each cut: an open bold, a bare
            # list mark, the marker's name. A busy page may read two pieces
            # at once past a cut; the question is then asked again.
            tails = ("**要", "**要点**\n- ", "\n<", "<SOU", "<SOURCE")
            for _ in range(3):
                page.execute("window.__aiStream = ''; window.__aiArrivals = []; window.__aiShown = [];")
                self.ask_by_pointer(page, "今天大盘怎么样")
                shot = None

                def finished():
                    nonlocal shot
                    sample = page.execute(SAMPLE)
                    if shot is None and sample["status"] == "streaming" and sample["arrived"].endswith("<SOU"):
                        shot = page.screenshot("ai-answer-streaming-at-the-marker")
                        self.crop_to_window(shot, page)
                    return sample["status"] == "done"
                harness.wait_until(finished, timeout=120, interval=0.02, what="the slow answer to finish")
                arrivals = page.execute("return window.__aiArrivals;")
                missed = [tail for tail in tails if not any(a.endswith(tail) for a in arrivals)]
                if not missed:
                    break
            self.assertEqual(missed, [], arrivals)
            shown = page.execute("return window.__aiShown;")
            self.assertTrue(shown)
            for sample in shown:
                self.assertNotIn("<S", sample["screen"], sample)
                self.assertNotIn("**", sample["screen"], sample)
                self.assertNotIn("\n-\n", sample["answer"] + "\n", sample)
            done = page.execute(LAST_SOURCES)
            self.assertEqual(done["summary"], "来源(1)", done)

            # A stop at each cut shows and copies only the whole text before it.
            head = "这是演示服务的回答。"
            cuts = [("**要", head),
                    ("**要点**\n- ", head + "\n\n**要点**"),
                    ("<SOU", head + "\n\n**要点**\n- 你问的是：今天大盘怎么样\n- 以上仅为公开信息整理")]
            for tail, whole in cuts:
                arrived = self.stop_when_arrived_ends_with(page, "今天大盘怎么样", tail)
                self.assertTrue(arrived.endswith(tail), (tail, arrived))
                shown = page.execute(SAMPLE)
                self.assertIn("已停止", shown["answer"])
                for mark in ("**", "<S"):
                    self.assertNotIn(mark, shown["answer"], (tail, shown))
                self.assertNotIn("\n-\n", shown["answer"] + "\n", (tail, shown))
                if tail == "**要":
                    time.sleep(0.3)
                    self.crop_to_window(page.screenshot("ai-answer-stopped-inside-bold"), page)
                self.assertEqual(self.copy_last_answer_by_pointer(page), whole, tail)

    def ask_by_pointer(self, page, question: str) -> None:
        page.wait_for("!document.querySelector('.ai-composer textarea').disabled")
        page.execute(TYPE_INTO, ".ai-composer textarea", question)
        page.wait_for("document.querySelector('.ai-send.is-ready')")
        self.desktop.press_element(page, ".ai-send.is-ready")

    def stop_when_arrived_ends_with(self, page, question: str, tail: str) -> str:
        """Asks, presses 停止生成 once what arrived ends with `tail` and returns
        what had arrived by the stop. The stream stalls there (as a slow
        connection can), so the press lands on that state however long it takes."""
        self.fake.post("/_fake/ai", {"hold_after": tail})
        try:
            page.execute("window.__aiStream = '';")
            self.ask_by_pointer(page, question)
            harness.wait_until(lambda: page.execute(f"return ({ARRIVED})();").endswith(tail), timeout=60,
                               interval=0.05, what=f"an answer that ends with {tail!r}")
            self.desktop.press_element(page, ".ai-send")
            page.wait_for(f"{LAST_STATUS} === 'stopped'", timeout=30)
            return page.execute(f"return ({ARRIVED})();")
        finally:
            self.fake.post("/_fake/ai", {"hold_after": ""})

    def copy_last_answer_by_pointer(self, page) -> str | None:
        """Presses the last 复制回答 through the X server; what reached the desktop's clipboard."""
        page.execute("const list = document.querySelector('.ai-chat-list'); list.scrollTop = list.scrollHeight;")
        x, y = page.execute("const r = [...document.querySelectorAll('.ai-copy')].pop().getBoundingClientRect();"
                            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
        left, top, _ = self.desktop.window_origin()
        self.desktop.pointer_press(left + x, top + y)
        page.wait_for("[...document.querySelectorAll('.ai-copy')].pop()?.textContent === '已复制'", timeout=10)
        return self.desktop.clipboard_text()

    def assertNoJson(self, text: str, where: str) -> None:
        for mark in ("{", "}", '"kind"', "deep_analysis", "schemaVersion"):
            self.assertNotIn(mark, text, f"{where}: {text[:300]!r}")

    def open_ai_tab(self, page) -> None:
        """Opens the AI tab and acknowledges its one-time notice."""
        page.execute("document.querySelector('.icon-rail-item[aria-label=\"AI 助手\"]').click();")
        page.wait_for("document.querySelector('.ai-disclaimer-dialog')")
        page.execute("[...document.querySelectorAll('.ai-disclaimer-dialog button')]"
                     ".find((b) => b.textContent === '我知道了').click();")
        page.wait_for("!document.querySelector('.ai-disclaimer-dialog')")

    def press(self, page, selector: str) -> None:
        """A whole press of the mouse button in the middle of the last element matching the selector."""
        x, y = page.execute("const all = document.querySelectorAll(arguments[0]);"
                            "const r = all[all.length - 1].getBoundingClientRect();"
                            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector)
        page._cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                    "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "duration": 0, "x": x, "y": y},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        page._cmd("DELETE", "/actions")

    def copy_last_answer(self, page) -> str | None:
        """Presses 复制回答 under the last answer; what reached the desktop's clipboard."""
        page.execute("const list = document.querySelector('.ai-chat-list'); list.scrollTop = list.scrollHeight;")
        self.press(page, ".ai-copy")
        page.wait_for("[...document.querySelectorAll('.ai-copy')].pop()?.textContent === '已复制'", timeout=10)
        return self.desktop.clipboard_text()


if __name__ == "__main__":
    harness.main()
