"""The AI tab in the real window against the fake account service: the
one-time notice, a question whose answer grows while it streams and then
carries the disclaimer, a deep-analysis answer shown as its card, and a
broken stream that offers a retry. Screenshots of the streaming answer, the
finished answer and the card are kept (cropped to the window)."""

import json
import os
import subprocess
import tempfile
import time
import urllib.request

import harness

FAKE = os.path.join(harness.ROOT, "build", "fake-data-server")
DEMO_PHONE = "13800138000"
DEMO_PASSWORD = "secret1"
DISCLAIMER = "内容由 AI 生成,仅为公开市场信息的整理与展示,不构成任何投资建议。市场有风险,投资需谨慎。"

# React keeps its own copy of a field's value: set it the way typing does.
TYPE_INTO = """
const [selector, value] = arguments;
const field = document.querySelector(selector);
const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
field.dispatchEvent(new Event('input', {bubbles: true}));
"""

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


class FakeServices:
    """fake-data-server on its own port; stopped through its own process."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tavelund-ai-")
        self.settings_path = os.path.join(self.dir, "settings.json")
        self.proc = subprocess.Popen([FAKE, "--settings-out", self.settings_path],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.port = int(self.proc.stdout.readline())
        with open(self.settings_path) as f:
            self.settings = json.load(f)
        self.api = self.settings["account.base_url"]

    def get(self, path: str):
        with urllib.request.urlopen(self.api + path, timeout=5) as reply:
            return json.load(reply)

    def post(self, path: str, body: dict):
        request = urllib.request.Request(self.api + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=5) as reply:
            return json.load(reply)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class AiTabTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.fake = FakeServices()
        self.addCleanup(self.fake.close)

    def crop_to_window(self, path: str, page) -> None:
        width, height = page.execute("return [window.innerWidth, window.innerHeight];")
        wins = self.desktop.viewable_windows()
        if not wins:
            return
        info = subprocess.run(["xwininfo", "-id", wins[0]["id"]], env=self.desktop.env(),
                              capture_output=True, text=True).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        x = int(fields["Absolute upper-left X"].strip())
        y = int(fields["Absolute upper-left Y"].strip())
        subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path], check=True)

    def sign_in(self, page) -> None:
        page.wait_for("document.querySelector('.empty-state')")
        page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
        page.wait_for("document.querySelector('.phone-auth-form') && "
                      "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
        page.execute(TYPE_INTO, "input[type=tel]", DEMO_PHONE)
        page.execute(TYPE_INTO, "input[type=password]", DEMO_PASSWORD)
        page.execute("document.querySelector('.auth-submit').click();")
        page.wait_for("!document.querySelector('.phone-auth-form') && "
                      "document.querySelectorAll('[data-watchlist-row]').length === 3", timeout=20)

    def ask(self, page, question: str) -> None:
        page.wait_for("!document.querySelector('.ai-composer textarea').disabled")
        page.execute(TYPE_INTO, ".ai-composer textarea", question)
        page.wait_for("document.querySelector('.ai-send.is-ready')")
        page.execute("document.querySelector('.ai-send.is-ready').click();")

    def test_a_streamed_answer_a_deep_analysis_card_and_a_retry(self):
        # A pause between deltas long enough to watch the answer grow.
        self.fake.post("/_fake/ai", {"delta_delay_ms": 150})
        with self.desktop.driver(settings=self.fake.settings) as page:
            self.sign_in(page)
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


if __name__ == "__main__":
    harness.main()
