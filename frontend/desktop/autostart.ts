// Start at login: the plugin's state, read fresh when the window gains focus
// or becomes visible, and switched on request. Only the latest request may
// change what is shown, and `enabled` is always what the plugin read back.

import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "./bridge";
import { autostart } from "./plugins";

export interface AutostartState {
  enabled: boolean;
  loading: boolean;
  available: boolean;
  error: string | null;
  refresh: () => void;
  toggle: () => void;
}

const READ_FAILED = "无法读取开机自启状态";
const ENABLE_FAILED = "开启开机自启失败，请重试";
const DISABLE_FAILED = "关闭开机自启失败，请重试";

export function useAutostart(): AutostartState {
  const available = isDesktopShell();
  const [enabled, setEnabled] = useState(false);
  const [loading, setLoading] = useState(available);
  const [error, setError] = useState<string | null>(null);
  const request = useRef(0);
  const changing = useRef(false);
  const loadingRef = useRef(available);
  const enabledRef = useRef(false);

  const setLoadingBoth = (value: boolean) => {
    loadingRef.current = value;
    setLoading(value);
  };
  const setEnabledBoth = (value: boolean) => {
    enabledRef.current = value;
    setEnabled(value);
  };

  const refresh = useCallback(() => {
    if (!isDesktopShell()) {
      setLoadingBoth(false);
      return;
    }
    if (changing.current) return;
    const id = ++request.current;
    setLoadingBoth(true);
    setError(null);
    void (async () => {
      try {
        const answer = await autostart.isEnabled();
        if (id === request.current) setEnabledBoth(answer === true);
      } catch (failure) {
        console.warn("[autostart] 读取系统登录项失败", failure);
        if (id === request.current) setError(READ_FAILED);
      } finally {
        if (id === request.current) setLoadingBoth(false);
      }
    })();
  }, []);

  const toggle = useCallback(() => {
    if (!isDesktopShell() || loadingRef.current || changing.current) return;
    const target = !enabledRef.current;
    const id = ++request.current;
    changing.current = true;
    setLoadingBoth(true);
    setError(null);
    void (async () => {
      try {
        await (target ? autostart.enable() : autostart.disable());
        const answer = await autostart.isEnabled();
        if (id === request.current) setEnabledBoth(answer === true);
      } catch (failure) {
        console.warn("[autostart] 更新系统登录项失败", failure);
        if (id === request.current) setError(target ? ENABLE_FAILED : DISABLE_FAILED);
      } finally {
        changing.current = false;
        if (id === request.current) setLoadingBoth(false);
      }
    })();
  }, []);

  useEffect(() => {
    refresh();
    if (!isDesktopShell()) return;
    // The web view hears its window's focus as the page's own focus event.
    window.addEventListener("focus", refresh);
    const onVisibility = () => {
      if (document.visibilityState === "visible") refresh();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      ++request.current;
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [refresh]);

  return { enabled, loading, available, error, refresh, toggle };
}
