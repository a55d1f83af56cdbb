import { act, cleanup, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NotificationNavigationIntent } from "../alerts/notificationBridge";
import type { WatchlistStock } from "../market/watchlist";
import {
  navigationFallbackRow,
  useNotificationNavigation,
  type NavigationUser,
  type NotificationNavigationDeps,
} from "./notificationNavigation";

function intent(id: string, overrides: Partial<NotificationNavigationIntent> = {}): NotificationNavigationIntent {
  return {
    notificationId: id,
    ownerUserId: "u1",
    code: "600519",
    name: "贵州茅台",
    market: "sh",
    price: 110,
    changePercent: 10,
    triggeredAt: "2024-05-06T10:00:00+08:00",
    ...overrides,
  };
}

// A stand-in for the back end's queue.
function backend(initial: NotificationNavigationIntent[]) {
  const queue = [...initial];
  let wake: () => void = () => {};
  const deps = {
    listPendingNavigations: vi.fn(async () => [...queue]),
    ackPendingNavigation: vi.fn(async (id: string) => {
      const at = queue.findIndex((q) => q.notificationId === id);
      if (at >= 0) queue.splice(at, 1);
    }),
    onNavigationWakeup: vi.fn(async (handler: () => void) => {
      wake = handler;
      return () => {
        wake = () => {};
      };
    }),
  } satisfies NotificationNavigationDeps;
  return { queue, deps, click: (i: NotificationNavigationIntent) => (queue.push(i), wake()) };
}

interface Controls {
  setUser(user: NavigationUser | null): void;
  setOverlay(open: boolean): void;
  closeDetail(): void;
  goToTab(tab: string): void;
}

// The parts of the app root that the hook reads and drives.
function TestApp(props: { deps: NotificationNavigationDeps; user: NavigationUser | null; controls: { current?: Controls }; track: (n: string, p: unknown) => void }) {
  const [user, setUser] = useState(props.user);
  const [shownTab, setShownTab] = useState("user");
  const activeTab = useRef("user");
  const [phase, setPhase] = useState("idle");
  const [overlay, setOverlay] = useState(false);
  const [detail, setDetail] = useState<{ open: boolean; target: string | null; fallback: WatchlistStock | null; id: string | null; market: string | null }>({
    open: false,
    target: null,
    fallback: null,
    id: null,
    market: null,
  });
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const switchTab = (tab: string) => {
    if (tab === activeTab.current) return;
    activeTab.current = tab;
    timers.current.forEach(clearTimeout);
    setDetail((d) => ({ ...d, open: false, fallback: null, id: null, market: null }));
    setOverlay(false);
    setPhase("exiting");
    timers.current = [
      setTimeout(() => {
        setShownTab(tab);
        setPhase("entering");
        timers.current.push(setTimeout(() => setPhase("idle"), 120));
      }, 80),
    ];
  };
  props.controls.current = {
    setUser,
    setOverlay,
    closeDetail: () => setDetail((d) => ({ ...d, open: false })),
    goToTab: switchTab,
  };
  useNotificationNavigation(
    {
      authLoading: false,
      user,
      shownTab,
      transitionPhase: phase,
      overlaysClosed: !overlay,
      detail: { open: detail.open, target: detail.target, notificationId: detail.id },
      closeOverlays: () => setOverlay(false),
      switchTab,
      openNotificationDetail: (r) => setDetail({ open: true, target: r.code, fallback: r.fallback, id: r.notificationId, market: r.market }),
      closeNotificationDetail: (id) =>
        setDetail((d) => (d.id === id ? { ...d, open: false, fallback: null, id: null, market: null } : d)),
      trackEvent: props.track,
    },
    props.deps,
  );
  return (
    <div>
      <div className="view">{shownTab}</div>
      {overlay && <div className="motion-layer-panel" />}
      {detail.open && shownTab === "market" && (
        <div className="motion-layer-detail">
          <div className="stock-detail">
            {detail.fallback?.name} {detail.market}
          </div>
        </div>
      )}
    </div>
  );
}

describe("navigationFallbackRow", () => {
  it("derives the previous close from price and change", () => {
    const cases: Array<[number | null, number, number]> = [
      [10, 100, 10],
      [null, 110, 0],
      [-100, 110, 0],
    ];
    for (const [changePercent, prevClose, changeAmount] of cases) {
      const row = navigationFallbackRow(intent("n", { changePercent }));
      expect(row.prevClose, String(changePercent)).toBeCloseTo(prevClose, 10);
      expect(row.changeAmount, String(changePercent)).toBeCloseTo(changeAmount, 10);
      expect(row.changePercent).toBe(changePercent ?? 0);
    }
    const row = navigationFallbackRow(intent("n", { code: "000001", market: "sz" }));
    expect(row).toMatchObject({ assetId: "sz:000001", code: "000001", market: "sz", order: 9007199254740991 });
    expect(() => navigationFallbackRow(intent("n", { code: "00700", market: "hk" }))).toThrow("通知包含无效证券代码: 00700");
  });
});

describe("notification navigation in the app root", () => {
  const controls: { current?: Controls } = {};
  let track: ReturnType<typeof vi.fn<(name: string, properties: unknown) => void>>;
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.useFakeTimers();
    track = vi.fn<(name: string, properties: unknown) => void>();
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  // One millisecond per act, so renders (and the timers they start) happen
  // when they would in the page rather than at the end of a long act.
  async function advance(ms: number) {
    for (let step = 0; step <= ms; step++) {
      await act(async () => {
        if (step > 0) await vi.advanceTimersByTimeAsync(1);
        for (let i = 0; i < 5; i++) await Promise.resolve();
      });
    }
  }

  const detailText = () => document.querySelector(".stock-detail")?.textContent ?? null;

  it("opens the user's intents oldest first, acknowledging each once its detail is shown; others stay queued", async () => {
    const b = backend([intent("a", { ownerUserId: "u2" }), intent("b", { name: "第一" }), intent("c", { name: "第二", code: "000001", market: "sz" })]);
    render(<TestApp deps={b.deps} user={{ id: "u1" }} controls={controls} track={track} />);
    await advance(0);
    // From the user tab: 80 ms out, then the detail opens while the market view enters.
    await advance(80);
    expect(detailText()).toBe("第一 sh");
    expect(b.deps.ackPendingNavigation).not.toHaveBeenCalled();
    await advance(120 + 200);
    expect(b.deps.ackPendingNavigation.mock.calls).toEqual([["b"]]);
    await advance(0);
    expect(detailText()).toBe("第二 sz");
    await advance(200);
    expect(b.deps.ackPendingNavigation.mock.calls).toEqual([["b"], ["c"]]);
    expect(b.queue.map((q) => q.notificationId)).toEqual(["a"]);
    expect(track.mock.calls).toEqual([
      ["alert_notify_click", { code: "600519", market: "sh" }],
      ["alert_notify_click", { code: "000001", market: "sz" }],
    ]);
  });

  it("a click's wake-up brings a new intent; an open panel holds the acknowledgement until it closes", async () => {
    const b = backend([]);
    render(<TestApp deps={b.deps} user={{ id: "u1" }} controls={controls} track={track} />);
    await advance(500);
    act(() => controls.current!.goToTab("market"));
    await advance(300);
    act(() => b.click(intent("n1")));
    await advance(0);
    expect(detailText()).not.toBeNull();
    act(() => controls.current!.setOverlay(true));
    await advance(1000);
    expect(b.deps.ackPendingNavigation).not.toHaveBeenCalled();
    act(() => controls.current!.setOverlay(false));
    await advance(199);
    expect(b.deps.ackPendingNavigation).not.toHaveBeenCalled();
    await advance(1);
    expect(b.deps.ackPendingNavigation).toHaveBeenCalledWith("n1");
  });

  it("a failed acknowledgement is retried 1500 ms later", async () => {
    const b = backend([intent("n1")]);
    b.deps.ackPendingNavigation.mockRejectedValueOnce("lock poisoned");
    render(<TestApp deps={b.deps} user={{ id: "u1" }} controls={controls} track={track} />);
    await advance(400);
    expect(warn).toHaveBeenCalledWith("[app] 确认通知导航失败，将重试", "lock poisoned");
    await advance(1499);
    expect(b.deps.ackPendingNavigation).toHaveBeenCalledTimes(1);
    b.deps.listPendingNavigations.mockRejectedValueOnce("list failed");
    await advance(1);
    expect(b.deps.ackPendingNavigation).toHaveBeenCalledTimes(2);
    expect(b.queue).toEqual([]);
    // The listing after the acknowledgement fails; the intent is gone anyway.
    expect(warn).toHaveBeenCalledWith("[app] 确认后刷新通知导航失败", "list failed");
    await advance(2000);
    expect(b.deps.ackPendingNavigation).toHaveBeenCalledTimes(2);
  });

  it("waits for phone binding, and an intent it cannot open is dropped for the next one", async () => {
    const b = backend([intent("hk", { code: "00700", market: "hk" }), intent("ok", { name: "好的" })]);
    render(<TestApp deps={b.deps} user={{ id: "u1", needs_phone_binding: true }} controls={controls} track={track} />);
    await advance(1000);
    expect(detailText()).toBeNull();
    expect(b.deps.ackPendingNavigation).not.toHaveBeenCalled();

    act(() => controls.current!.setUser({ id: "u1", needs_phone_binding: false }));
    await advance(0);
    expect(warn).toHaveBeenCalledWith("[app] 通知导航无法打开，已丢弃", "00700", expect.any(Error));
    expect(b.deps.ackPendingNavigation).toHaveBeenCalledWith("hk");
    await advance(400);
    expect(detailText()).toBe("好的 sh");
    expect(b.deps.ackPendingNavigation).toHaveBeenLastCalledWith("ok");
    expect(b.queue).toEqual([]);
  });

  it("closing the detail before the acknowledgement keeps the intent until the market view shows again", async () => {
    const b = backend([intent("n1")]);
    render(<TestApp deps={b.deps} user={{ id: "u1" }} controls={controls} track={track} />);
    await advance(250);
    act(() => controls.current!.closeDetail());
    await advance(1000);
    expect(b.deps.ackPendingNavigation).not.toHaveBeenCalled();
    act(() => controls.current!.goToTab("user"));
    await advance(300);
    act(() => controls.current!.goToTab("market"));
    await advance(80);
    expect(detailText()).not.toBeNull();
    await advance(320);
    expect(b.deps.ackPendingNavigation).toHaveBeenCalledWith("n1");
  });

  it("failures to listen and to list are warnings; the first listing still runs", async () => {
    const b = backend([intent("n1")]);
    b.deps.onNavigationWakeup.mockRejectedValueOnce(new Error("no events"));
    b.deps.listPendingNavigations.mockRejectedValueOnce(new Error("lock poisoned"));
    render(<TestApp deps={b.deps} user={{ id: "u1" }} controls={controls} track={track} />);
    await advance(0);
    expect(warn).toHaveBeenCalledWith("[app] 监听通知导航失败", expect.any(Error));
    expect(warn).toHaveBeenCalledWith("[app] 读取待处理通知导航失败", expect.any(Error));
    expect(b.deps.listPendingNavigations).toHaveBeenCalledTimes(1);
  });

  it("a signed-out user drops the current intent and its detail", async () => {
    const b = backend([intent("n1")]);
    render(<TestApp deps={b.deps} user={{ id: "u1" }} controls={controls} track={track} />);
    await advance(80);
    expect(detailText()).not.toBeNull();
    act(() => controls.current!.setUser(null));
    await advance(1000);
    expect(detailText()).toBeNull();
    expect(b.deps.ackPendingNavigation).not.toHaveBeenCalled();
    expect(b.queue).toHaveLength(1);
  });
});
