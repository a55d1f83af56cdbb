import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";
import {
  CLOSE_TO_TRAY_DISABLE_ERROR,
  CLOSE_TO_TRAY_ENABLE_ERROR,
  CLOSE_TO_TRAY_SYNC_ERROR,
  DEFAULT_SETTINGS,
  loadSettings,
  normalizeSettings,
  SETTINGS_STORAGE_KEY,
  useAppSettings,
} from "./settings";

const KEY = SETTINGS_STORAGE_KEY;
const FIELD_ORDER = [
  "settingsVersion",
  "opacity",
  "alwaysOnTop",
  "autoUpdate",
  "anomalyNotificationsEnabled",
  "tickerEnabled",
  "tickerIntervalSec",
  "closeToTrayOnClose",
  "skin",
];

function stored(): Record<string, unknown> | null {
  const text = localStorage.getItem(KEY);
  return text === null ? null : JSON.parse(text);
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.style.removeProperty("--app-opacity");
});

afterEach(() => {
  cleanup();
});

describe("loadSettings", () => {
  it("gives all defaults and writes nothing when no record is stored", () => {
    expect(KEY).toBe("tavelund_settings");
    expect(loadSettings()).toEqual({
      settingsVersion: 4,
      opacity: 100,
      alwaysOnTop: true,
      autoUpdate: true,
      anomalyNotificationsEnabled: false,
      tickerEnabled: true,
      tickerIntervalSec: 3,
      closeToTrayOnClose: false,
      skin: "default",
    });
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("migrates a versionless record: values by the rules, version 4, all nine fields saved in order", () => {
    localStorage.setItem(KEY, JSON.stringify({ opacity: 7, legacyField: "x" }));
    const settings = loadSettings();
    expect(settings).toEqual({ ...DEFAULT_SETTINGS, opacity: 20 });
    const saved = stored()!;
    expect(Object.keys(saved)).toEqual(FIELD_ORDER);
    expect(saved).toEqual({ ...DEFAULT_SETTINGS, opacity: 20 });
  });

  it("keeps a version-4 record's stored text untouched even when normalisation changed a field", () => {
    const text = JSON.stringify({ ...DEFAULT_SETTINGS, opacity: 83 });
    localStorage.setItem(KEY, text);
    expect(loadSettings().opacity).toBe(85);
    expect(localStorage.getItem(KEY)).toBe(text);
  });

  it("keeps text that is not JSON in place and uses the defaults", () => {
    localStorage.setItem(KEY, "{not json");
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
    expect(localStorage.getItem(KEY)).toBe("{not json");
  });

  it.each([["5"], ['"text"'], ["null"], ["[1,2]"]])("saves the default record for stored JSON %s that is not a record", (text) => {
    localStorage.setItem(KEY, text);
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
    expect(stored()).toEqual(DEFAULT_SETTINGS);
  });

  it("gives the defaults when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it("ignores a failed save during migration; the values still hold", () => {
    localStorage.setItem(KEY, JSON.stringify({ opacity: 50 }));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(loadSettings().opacity).toBe(50);
  });
});

describe("normalizeSettings", () => {
  it.each<[string, Record<string, unknown>, Partial<typeof DEFAULT_SETTINGS>]>([
    ["opacity 101", { opacity: 101 }, { opacity: 100 }],
    ["opacity 22.5 rounds half up", { opacity: 22.5 }, { opacity: 25 }],
    ["opacity 17", { opacity: 17 }, { opacity: 20 }],
    ["opacity 62.4", { opacity: 62.4 }, { opacity: 60 }],
    ["opacity as text", { opacity: "60" }, { opacity: 100 }],
    ["opacity null", { opacity: null }, { opacity: 100 }],
    ["interval 4", { tickerIntervalSec: 4 }, { tickerIntervalSec: 3 }],
    ["interval 10", { tickerIntervalSec: 10 }, { tickerIntervalSec: 10 }],
    ["interval as text", { tickerIntervalSec: "5" }, { tickerIntervalSec: 3 }],
    ["unknown skin", { skin: "matrix" }, { skin: "default" }],
    ["known skin", { skin: "excel" }, { skin: "excel" }],
    ["boolean as text", { alwaysOnTop: "false", autoUpdate: 0 }, { alwaysOnTop: true, autoUpdate: true }],
    ["booleans kept", { alwaysOnTop: false, closeToTrayOnClose: true }, { alwaysOnTop: false, closeToTrayOnClose: true }],
    ["version kept", { settingsVersion: 7 }, { settingsVersion: 7 }],
    ["version as text", { settingsVersion: "4" }, { settingsVersion: 1 }],
  ])("%s", (_name, raw, expected) => {
    const base = { ...DEFAULT_SETTINGS, ...raw };
    if (!("settingsVersion" in raw)) base.settingsVersion = 4;
    expect(normalizeSettings(base)).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });
});

describe("useAppSettings outside the desktop shell", () => {
  it("shows opacity through --app-opacity and invokes nothing", () => {
    const error = vi.spyOn(console, "error");
    const { result } = renderHook(() => useAppSettings());
    expect(document.documentElement.style.getPropertyValue("--app-opacity")).toBe("1");
    act(() => result.current.setOpacity(50));
    expect(document.documentElement.style.getPropertyValue("--app-opacity")).toBe("0.5");
    act(() => result.current.setOpacity(85));
    expect(document.documentElement.style.getPropertyValue("--app-opacity")).toBe("0.85");
    act(() => result.current.toggleAlwaysOnTop());
    expect(error).not.toHaveBeenCalled();
    expect(result.current.closeToTraySyncing).toBe(false);
  });

  it("flips and stores the close-to-tray switch without a call", async () => {
    const { result } = renderHook(() => useAppSettings());
    await act(() => result.current.toggleCloseToTrayOnClose());
    expect(result.current.closeToTrayOnClose).toBe(true);
    expect(stored()!.closeToTrayOnClose).toBe(true);
  });

  it("saves the whole record at once on every change; setSkin stores what it is given", () => {
    const { result } = renderHook(() => useAppSettings());
    act(() => result.current.setTickerInterval(4));
    expect(stored()!.tickerIntervalSec).toBe(3);
    act(() => result.current.setTickerInterval(10));
    act(() => result.current.toggleTicker());
    act(() => result.current.toggleAutoUpdate());
    act(() => result.current.toggleAnomalyNotifications());
    act(() => result.current.setSkin("retro"));
    const saved = stored()!;
    expect(Object.keys(saved)).toEqual(FIELD_ORDER);
    expect(saved).toMatchObject({
      tickerIntervalSec: 10,
      tickerEnabled: false,
      autoUpdate: false,
      anomalyNotificationsEnabled: true,
      skin: "retro",
    });
    expect(result.current.skin).toBe("retro");
  });
});

describe("useAppSettings inside the desktop shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({ platform: "linux", windowLabel: "main" });
  });
  afterEach(() => shell.uninstall());

  it("applies always-on-top, opacity and close-to-tray through the bridge after mounting", async () => {
    localStorage.setItem(KEY, JSON.stringify({ ...DEFAULT_SETTINGS, opacity: 60, closeToTrayOnClose: true }));
    const { result } = renderHook(() => useAppSettings());
    expect(result.current.closeToTraySyncing).toBe(true);
    await waitFor(() => expect(result.current.closeToTraySyncing).toBe(false));
    expect(shell.callsOf("plugin:window|set_always_on_top")[0].args).toEqual({ label: "main", value: true });
    expect(shell.callsOf("set_window_alpha").at(-1)!.args).toEqual({ alpha: 0.6 });
    expect(shell.callsOf("set_close_to_tray").at(-1)!.args).toEqual({ enabled: true });
    expect(result.current.closeToTrayOnClose).toBe(true);
    expect(result.current.closeToTrayError).toBeNull();
  });

  it("forceOpaque sets alpha 1 while still reporting the stored 60; dropping it goes to 0.6", async () => {
    localStorage.setItem(KEY, JSON.stringify({ ...DEFAULT_SETTINGS, opacity: 60 }));
    const { result, rerender } = renderHook(({ forceOpaque }) => useAppSettings({ forceOpaque }), {
      initialProps: { forceOpaque: true },
    });
    await waitFor(() => expect(shell.callsOf("set_window_alpha").length).toBeGreaterThan(0));
    expect(shell.callsOf("set_window_alpha").at(-1)!.args).toEqual({ alpha: 1 });
    expect(result.current.opacity).toBe(60);
    rerender({ forceOpaque: false });
    await waitFor(() => expect(shell.callsOf("set_window_alpha").at(-1)!.args).toEqual({ alpha: 0.6 }));
    expect(stored()!.opacity).toBe(60);
  });

  it("a failed start-up sync shows the switch off with its message while the record keeps true", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(KEY, JSON.stringify({ ...DEFAULT_SETTINGS, closeToTrayOnClose: true }));
    shell.on("set_close_to_tray", () => {
      throw "flag unavailable";
    });
    const { result } = renderHook(() => useAppSettings());
    await waitFor(() => expect(result.current.closeToTraySyncing).toBe(false));
    expect(result.current.closeToTrayOnClose).toBe(false);
    expect(result.current.closeToTrayError).toBe(CLOSE_TO_TRAY_SYNC_ERROR);
    expect(stored()!.closeToTrayOnClose).toBe(true);
    expect(error).toHaveBeenCalledWith("同步关闭到托盘设置失败:", "flag unavailable");
  });

  it("logs window failures with their texts; a failed always-on-top still keeps the changed value", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("plugin:window|set_always_on_top", () => {
      throw "no window";
    });
    shell.on("set_window_alpha", () => {
      throw "no alpha";
    });
    const { result } = renderHook(() => useAppSettings());
    await waitFor(() => expect(result.current.closeToTraySyncing).toBe(false));
    act(() => result.current.toggleAlwaysOnTop());
    await waitFor(() => expect(error).toHaveBeenCalledTimes(3));
    expect(error).toHaveBeenCalledWith("设置置顶失败:", "no window");
    expect(error).toHaveBeenCalledWith("设置窗口透明度失败:", "no alpha");
    expect(result.current.alwaysOnTop).toBe(false);
    expect(stored()!.alwaysOnTop).toBe(false);
    expect(shell.callsOf("plugin:window|set_always_on_top").at(-1)!.args).toEqual({ label: "main", value: false });
  });

  it("ignores a second close-to-tray toggle while the first call is pending, then stores the accepted value", async () => {
    const { result } = renderHook(() => useAppSettings());
    await waitFor(() => expect(result.current.closeToTraySyncing).toBe(false));
    let release: () => void = () => {};
    shell.on("set_close_to_tray", () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const before = shell.callsOf("set_close_to_tray").length;
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.toggleCloseToTrayOnClose();
    });
    expect(result.current.closeToTraySyncing).toBe(true);
    await act(() => result.current.toggleCloseToTrayOnClose());
    expect(shell.callsOf("set_close_to_tray").length).toBe(before + 1);
    await act(async () => {
      release();
      await first;
    });
    expect(result.current.closeToTrayOnClose).toBe(true);
    expect(result.current.closeToTraySyncing).toBe(false);
    expect(stored()!.closeToTrayOnClose).toBe(true);
  });

  it.each([
    [false, CLOSE_TO_TRAY_ENABLE_ERROR],
    [true, CLOSE_TO_TRAY_DISABLE_ERROR],
  ])("a failed toggle from %s keeps value and record and shows its message", async (start, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(KEY, JSON.stringify({ ...DEFAULT_SETTINGS, closeToTrayOnClose: start }));
    const { result } = renderHook(() => useAppSettings());
    await waitFor(() => expect(result.current.closeToTraySyncing).toBe(false));
    shell.on("set_close_to_tray", () => {
      throw "refused";
    });
    await act(() => result.current.toggleCloseToTrayOnClose());
    expect(result.current.closeToTrayOnClose).toBe(start);
    expect(result.current.closeToTrayError).toBe(message);
    expect(stored()!.closeToTrayOnClose).toBe(start);
    expect(console.error).toHaveBeenCalledWith("更新关闭到托盘设置失败:", "refused");
  });
});

describe("useAppSettings on a desktop that keeps no window above and draws none translucent", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({ windowFeatures: { keepAbove: false, position: false, opacity: false } });
  });
  afterEach(() => shell.uninstall());

  it("sends neither, and a toggle or a slider move leaves the stored values for a desktop that can", async () => {
    const record = { ...DEFAULT_SETTINGS, opacity: 60, alwaysOnTop: true };
    localStorage.setItem(KEY, JSON.stringify(record));
    const { result } = renderHook(() => useAppSettings());
    await waitFor(() => expect(result.current.closeToTraySyncing).toBe(false));
    act(() => result.current.toggleAlwaysOnTop());
    act(() => result.current.setOpacity(30));
    expect(shell.callsOf("plugin:window|set_always_on_top")).toEqual([]);
    expect(shell.callsOf("set_window_alpha")).toEqual([]);
    expect(result.current.alwaysOnTop).toBe(true);
    expect(result.current.opacity).toBe(60);
    expect(stored()).toEqual(record);
  });
});
