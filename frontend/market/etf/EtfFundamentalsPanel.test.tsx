import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../desktop/bridge", () => ({
  invoke: vi.fn(),
  isDesktopShell: vi.fn(() => true),
}));

import { invoke } from "../../desktop/bridge";
import { EtfFundamentalsPanel } from "./EtfFundamentalsPanel";
import { resetEtfFundamentalsCache, validateEtfFundamentals } from "./etfFundamentals";
import { formatFees, formatFundSize, formatPremium, formatPriceLike } from "./etfFormat";
import { ashareReply, SH_510300, unsupportedReply, US_QQQ } from "../../testing/etfTestBundles";
import { EtfFundamentalsSection } from "./EtfFundamentalsSection";

afterEach(cleanup);

function metricValues(container: HTMLElement): string[] {
  return [...container.querySelectorAll(".stock-detail-etf-metric-value")].map((el) => el.textContent ?? "");
}

describe("EtfFundamentalsPanel", () => {
  it("writes numbers the way the panel shows them", () => {
    expect([formatPriceLike(4.1234), formatPriceLike(512.3), formatPriceLike(undefined)]).toEqual(["4.1234", "512.30", "--"]);
    expect([formatPremium(-0.0123), formatPremium(0.0799), formatPremium(0)]).toEqual(["-0.012%", "+0.080%", "0.000%"]);
    expect([formatFundSize(23_456_789_012, "CNY"), formatFundSize(5_500_000, "USD"), formatFundSize(999_999, "HKD")]).toEqual([
      "¥23.5B",
      "$5.5M",
      "999999",
    ]);
    expect([formatFees({ expenseRatioPercent: 0.0945 }), formatFees({ managementFeePercent: 0.15, serviceFeePercent: 0.2 }), formatFees({})]).toEqual([
      "0.0945%",
      "管0.15%/服0.2%",
      "--",
    ]);
  });

  it("shows an A-share bundle: metrics with their dates, chips and its sources", () => {
    const value = validateEtfFundamentals(ashareReply(), SH_510300);
    const { container } = render(<EtfFundamentalsPanel value={value} state="ready" onRetry={() => {}} />);
    const panel = screen.getByRole("region", { name: "ETF基金资料" });
    expect(panel.className).toBe("stock-detail-etf");
    expect(metricValues(container)).toEqual(["4.1234", "4.1287", "+0.080%", "¥386.1B", "管0.15%/托0.05%"]);
    expect(container.querySelector(".stock-detail-etf-metric")?.getAttribute("title")).toBe("截至 2025-12-12");
    expect(container.querySelectorAll(".stock-detail-etf-metric")[4].hasAttribute("title")).toBe(false);
    expect(container.querySelector(".stock-detail-etf-holdings-label")?.textContent).toBe("前十大持仓 · 2025-09-30");
    expect([...container.querySelectorAll(".stock-detail-etf-chip")].map((c) => c.textContent)).toEqual([
      "300750 4.31%",
      "600519 3.52%",
      "601318 2.84%",
    ]);
    expect(container.querySelector("summary")?.textContent).toBe("数据说明 · 0 项缺口");
    const notes = [...container.querySelectorAll("li")].map((li) => li.textContent);
    expect(notes.at(-1)).toBe("来源：东方财富-历史净值、东方财富-ETF行情、东方财富-基金规模、东方财富-基金费率、东方财富-基金持仓");
  });

  it.each([
    ["a net value of 1e300", { navPerShare: 1e300 }, ["--", "4.1287", "+0.080%", "¥386.1B", "管0.15%/托0.05%"], "缺口：nav"],
    ["an IOPV of 1e300, which takes the premium with it", { iopv: 1e300, premiumDiscountPercent: (4.132 / 1e300 - 1) * 100 }, ["4.1234", "--", "--", "¥386.1B", "管0.15%/托0.05%"], "缺口：iopv、premiumDiscount"],
    ["a fund size of 1e300", { aum: 1e300 }, ["4.1234", "4.1287", "+0.080%", "--", "管0.15%/托0.05%"], "缺口：aum"],
  ])("shows %s as a gap, counted with the others, never in exponent notation", (_, fields, metrics, gapLine) => {
    const value = validateEtfFundamentals({ ...ashareReply(), ...fields }, SH_510300);
    const { container } = render(<EtfFundamentalsPanel value={value} state="ready" onRetry={() => {}} />);
    expect(metricValues(container)).toEqual(metrics);
    const gaps = gapLine.split("：")[1].split("、").length;
    expect(container.querySelector("summary")?.textContent).toBe(`数据说明 · ${gaps} 项缺口`);
    expect([...container.querySelectorAll("li")].map((li) => li.textContent)).toContain(gapLine);
    expect(container.textContent).not.toMatch(/e\+/);
  });

  it("shows an unsupported US bundle with every gap listed", () => {
    const value = validateEtfFundamentals(unsupportedReply(), US_QQQ);
    const { container } = render(<EtfFundamentalsPanel value={value} state="ready" onRetry={() => {}} />);
    expect(container.querySelector("section")?.className).toBe("stock-detail-etf is-degraded");
    expect(metricValues(container)).toEqual(["--", "--", "--", "--", "--"]);
    expect(screen.getByText("免费源暂未覆盖")).toBeTruthy();
    expect(container.querySelector("summary")?.textContent).toBe("数据说明 · 6 项缺口");
    expect([...container.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "美股ETF首期仅开放已实测的 SPY/State Street；其他发行商待逐只验证",
      "美股/港股盘中 iNAV 暂无稳定免费源，本功能不承诺提供",
      "部分港股 ETF 持仓/净值暂无稳定免费源，本功能不承诺提供",
      "缺口：nav、iopv、premiumDiscount、aum、fees、holdings",
    ]);
  });

  it("puts the stale note first", () => {
    const reply = Object.assign(ashareReply(), { isStale: true, degraded: true, warnings: ["实时公开源不可用"] });
    const { container } = render(
      <EtfFundamentalsPanel value={validateEtfFundamentals(reply, SH_510300)} state="ready" onRetry={() => {}} />,
    );
    expect([...container.querySelectorAll("li")].slice(0, 2).map((li) => li.textContent)).toEqual([
      "当前展示24小时内陈旧缓存",
      "实时公开源不可用",
    ]);
  });

  it("shows loading, and an error with a retry", () => {
    const onRetry = vi.fn();
    const { rerender } = render(<EtfFundamentalsPanel value={null} state="loading" onRetry={onRetry} />);
    expect(screen.getByRole("region", { name: "ETF基金资料" }).getAttribute("aria-busy")).toBe("true");
    expect(screen.getByText("正在读取免费公开基金资料…")).toBeTruthy();
    rerender(<EtfFundamentalsPanel value={null} state="error" error={null} onRetry={onRetry} />);
    expect(screen.getByRole("alert").textContent).toContain("ETF基金资料暂不可用");
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});

const Host = EtfFundamentalsSection;

describe("EtfFundamentalsSection", () => {
  it("shows a result only while it belongs to the asset on screen, and retries with force", async () => {
    resetEtfFundamentalsCache();
    vi.useFakeTimers();
    const invokeMock = vi.mocked(invoke);
    invokeMock.mockReset();
    let answerFirst!: (value: unknown) => void;
    invokeMock.mockReturnValueOnce(new Promise((resolve) => (answerFirst = resolve)));
    invokeMock.mockRejectedValueOnce({ code: "SOURCE_UNAVAILABLE", message: "ETF深层数据公开源均不可用" });
    invokeMock.mockResolvedValueOnce(unsupportedReply());

    const { rerender, container } = render(<Host asset={SH_510300} />);
    await act(async () => vi.advanceTimersByTime(0));
    rerender(<Host asset={US_QQQ} />);
    await act(async () => {
      answerFirst(ashareReply());
      vi.advanceTimersByTime(0);
    });
    // The 510300 answer arrived after the view moved on: it is not shown.
    expect(screen.getByRole("alert").textContent).toContain("ETF深层数据公开源均不可用");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "重试" })));
    expect(container.querySelector("summary")?.textContent).toBe("数据说明 · 6 项缺口");
    expect(invokeMock).toHaveBeenCalledTimes(3);
    vi.useRealTimers();
  });
});
