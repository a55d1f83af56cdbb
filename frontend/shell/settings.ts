// The user's preferences: one record in local storage under
// "tavelund_settings", read through one normalising loader, and the hook with
// which the app root reads, changes and applies them to the native window.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../desktop/bridge";
import { canKeepAbove, canSetWindowOpacity } from "../desktop/platformRoles";
import { isDesktopShell } from "./platform";
import { setAlwaysOnTop } from "./windowOps";

export { IS_MAC, IS_WINDOWS, isDesktopShell } from "./platform";

export const SETTINGS_STORAGE_KEY = "tavelund_settings";
export const SETTINGS_VERSION = 4;
export const OPACITY_MIN = 20;
export const OPACITY_MAX = 100;
export const OPACITY_STEP = 5;
export const TICKER_INTERVALS_SEC = [3, 5, 10] as const;
export const SETTINGS_SKINS = ["default", "notebook", "excel", "python"] as const;

export type TickerIntervalSec = (typeof TICKER_INTERVALS_SEC)[number];
export type SettingsSkin = (typeof SETTINGS_SKINS)[number];

export interface AppSettings {
  settingsVersion: number;
  opacity: number;
  alwaysOnTop: boolean;
  autoUpdate: boolean;
  anomalyNotificationsEnabled: boolean;
  tickerEnabled: boolean;
  tickerIntervalSec: TickerIntervalSec;
  closeToTrayOnClose: boolean;
  // `setSkin` stores what it is given; reading normalises to a known skin.
  skin: SettingsSkin | string;
}

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  settingsVersion: SETTINGS_VERSION,
  opacity: 100,
  alwaysOnTop: true,
  autoUpdate: true,
  anomalyNotificationsEnabled: false,
  tickerEnabled: true,
  tickerIntervalSec: 3,
  closeToTrayOnClose: false,
  skin: "default",
});

/** Clamps to 20..100 and rounds to a multiple of 5 (halves upwards); non-finite gives 100. */
export function normalizeOpacity(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_SETTINGS.opacity;
  const clamped = Math.min(OPACITY_MAX, Math.max(OPACITY_MIN, value));
  return Math.round(clamped / OPACITY_STEP) * OPACITY_STEP;
}

export function normalizeTickerInterval(value: unknown): TickerIntervalSec {
  return (TICKER_INTERVALS_SEC as readonly unknown[]).includes(value)
    ? (value as TickerIntervalSec)
    : DEFAULT_SETTINGS.tickerIntervalSec;
}

function normalizeSkin(value: unknown): SettingsSkin {
  return (SETTINGS_SKINS as readonly unknown[]).includes(value) ? (value as SettingsSkin) : "default";
}

function booleanOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

/** Builds the nine fields, in stored order, from whatever was parsed. */
export function normalizeSettings(parsed: unknown): AppSettings {
  const raw = (typeof parsed === "object" && parsed !== null ? parsed : {}) as Record<string, unknown>;
  return {
    settingsVersion: typeof raw.settingsVersion === "number" ? raw.settingsVersion : 1,
    opacity: normalizeOpacity(raw.opacity),
    alwaysOnTop: booleanOr(raw.alwaysOnTop, DEFAULT_SETTINGS.alwaysOnTop),
    autoUpdate: booleanOr(raw.autoUpdate, DEFAULT_SETTINGS.autoUpdate),
    anomalyNotificationsEnabled: booleanOr(
      raw.anomalyNotificationsEnabled,
      DEFAULT_SETTINGS.anomalyNotificationsEnabled,
    ),
    tickerEnabled: booleanOr(raw.tickerEnabled, DEFAULT_SETTINGS.tickerEnabled),
    tickerIntervalSec: normalizeTickerInterval(raw.tickerIntervalSec),
    closeToTrayOnClose: booleanOr(raw.closeToTrayOnClose, DEFAULT_SETTINGS.closeToTrayOnClose),
    skin: normalizeSkin(raw.skin),
  };
}

function readStoredText(): string | null {
  try {
    return globalThis.localStorage?.getItem(SETTINGS_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function loadSettings(): AppSettings {
  const text = readStoredText();
  if (!text) return { ...DEFAULT_SETTINGS };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    // Left in place: the next change overwrites it.
    return { ...DEFAULT_SETTINGS };
  }
  const settings = normalizeSettings(parsed);
  if (settings.settingsVersion < SETTINGS_VERSION) {
    settings.settingsVersion = SETTINGS_VERSION;
    saveSettings(settings);
  }
  return settings;
}

export function saveSettings(settings: AppSettings): void {
  try {
    globalThis.localStorage?.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // A full or locked storage loses nothing of this run: the change holds in memory.
  }
}

export interface UseAppSettingsOptions {
  forceOpaque?: boolean;
}

export interface AppSettingsApi {
  opacity: number;
  alwaysOnTop: boolean;
  autoUpdate: boolean;
  anomalyNotificationsEnabled: boolean;
  tickerEnabled: boolean;
  tickerIntervalSec: TickerIntervalSec;
  skin: AppSettings["skin"];
  closeToTrayOnClose: boolean;
  closeToTraySyncing: boolean;
  closeToTrayError: string | null;
  setOpacity(value: number): void;
  toggleAlwaysOnTop(): void;
  toggleAutoUpdate(): void;
  toggleAnomalyNotifications(): void;
  toggleTicker(): void;
  setTickerInterval(value: number): void;
  setSkin(skin: string): void;
  toggleCloseToTrayOnClose(): Promise<void>;
}

export const CLOSE_TO_TRAY_SYNC_ERROR = "无法应用系统关闭设置；当前点 X 将直接退出";
export const CLOSE_TO_TRAY_ENABLE_ERROR = "开启关闭到托盘失败，请重试";
export const CLOSE_TO_TRAY_DISABLE_ERROR = "恢复点 X 直接退出失败，请重试";

// Where the desktop does not allow a feature, nothing is sent for it and the
// stored value stays as it was, for a desktop that does.
function applyAlwaysOnTop(value: boolean): void {
  if (!isDesktopShell() || !canKeepAbove()) return;
  setAlwaysOnTop(value).catch((error: unknown) => {
    console.error("设置置顶失败:", error);
  });
}

function applyOpacity(percent: number): void {
  if (!canSetWindowOpacity()) return;
  if (isDesktopShell()) {
    invoke("set_window_alpha", { alpha: percent / 100 }).catch((error: unknown) => {
      console.error("设置窗口透明度失败:", error);
    });
  } else {
    document.documentElement.style.setProperty("--app-opacity", String(percent / 100));
  }
}

export function useAppSettings(options: UseAppSettingsOptions = {}): AppSettingsApi {
  const forceOpaque = options.forceOpaque ?? false;
  const [settings, setSettings] = useState<AppSettings>(loadSettings);
  const current = useRef(settings);
  const [closeToTray, setCloseToTray] = useState(settings.closeToTrayOnClose);
  const closeToTrayRef = useRef(closeToTray);
  const [closeToTraySyncing, setCloseToTraySyncing] = useState<boolean>(isDesktopShell);
  const syncingRef = useRef(closeToTraySyncing);
  const [closeToTrayError, setCloseToTrayError] = useState<string | null>(null);

  const setSyncing = useCallback((value: boolean) => {
    syncingRef.current = value;
    setCloseToTraySyncing(value);
  }, []);

  const change = useCallback(<K extends keyof AppSettings>(field: K, value: AppSettings[K]) => {
    const next = { ...current.current, [field]: value };
    current.current = next;
    saveSettings(next);
    setSettings(next);
    return next;
  }, []);

  useEffect(() => {
    applyAlwaysOnTop(current.current.alwaysOnTop);
  }, []);

  const appliedOpacity = forceOpaque ? 100 : settings.opacity;
  useEffect(() => {
    applyOpacity(appliedOpacity);
  }, [appliedOpacity]);

  useEffect(() => {
    if (!isDesktopShell()) {
      setSyncing(false);
      return;
    }
    let mounted = true;
    setSyncing(true);
    setCloseToTrayError(null);
    invoke("set_close_to_tray", { enabled: current.current.closeToTrayOnClose })
      .catch((error: unknown) => {
        console.error("同步关闭到托盘设置失败:", error);
        if (!mounted) return;
        closeToTrayRef.current = false;
        setCloseToTray(false);
        setCloseToTrayError(CLOSE_TO_TRAY_SYNC_ERROR);
      })
      .finally(() => {
        if (mounted) setSyncing(false);
      });
    return () => {
      mounted = false;
    };
  }, [setSyncing]);

  const toggleCloseToTrayOnClose = useCallback(async () => {
    if (syncingRef.current) return;
    const next = !closeToTrayRef.current;
    setSyncing(true);
    setCloseToTrayError(null);
    try {
      if (isDesktopShell()) {
        await invoke("set_close_to_tray", { enabled: next });
      }
      closeToTrayRef.current = next;
      setCloseToTray(next);
      change("closeToTrayOnClose", next);
    } catch (error) {
      console.error("更新关闭到托盘设置失败:", error);
      setCloseToTrayError(next ? CLOSE_TO_TRAY_ENABLE_ERROR : CLOSE_TO_TRAY_DISABLE_ERROR);
    } finally {
      setSyncing(false);
    }
  }, [change, setSyncing]);

  const setOpacity = useCallback(
    (value: number) => {
      if (canSetWindowOpacity()) change("opacity", normalizeOpacity(value));
    },
    [change],
  );
  const toggleAlwaysOnTop = useCallback(() => {
    if (!canKeepAbove()) return;
    const next = change("alwaysOnTop", !current.current.alwaysOnTop);
    applyAlwaysOnTop(next.alwaysOnTop);
  }, [change]);
  const toggleAutoUpdate = useCallback(() => void change("autoUpdate", !current.current.autoUpdate), [change]);
  const toggleAnomalyNotifications = useCallback(
    () => void change("anomalyNotificationsEnabled", !current.current.anomalyNotificationsEnabled),
    [change],
  );
  const toggleTicker = useCallback(() => void change("tickerEnabled", !current.current.tickerEnabled), [change]);
  const setTickerInterval = useCallback(
    (value: number) => void change("tickerIntervalSec", normalizeTickerInterval(value)),
    [change],
  );
  const setSkin = useCallback((skin: string) => void change("skin", skin), [change]);

  return {
    opacity: settings.opacity,
    alwaysOnTop: settings.alwaysOnTop,
    autoUpdate: settings.autoUpdate,
    anomalyNotificationsEnabled: settings.anomalyNotificationsEnabled,
    tickerEnabled: settings.tickerEnabled,
    tickerIntervalSec: settings.tickerIntervalSec,
    skin: settings.skin,
    closeToTrayOnClose: closeToTray,
    closeToTraySyncing,
    closeToTrayError,
    setOpacity,
    toggleAlwaysOnTop,
    toggleAutoUpdate,
    toggleAnomalyNotifications,
    toggleTicker,
    setTickerInterval,
    setSkin,
    toggleCloseToTrayOnClose,
  };
}
