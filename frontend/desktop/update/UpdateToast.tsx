// The update view of the main window: a silent check 15 s after mount, a
// manual one on "updater.check-requested", the card that offers, downloads
// and installs a newer version, and the restart. A silent check shows itself
// only when it finds an update.

import { memo, useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useEventBus } from "../../shell/eventBus";
import { checkForUpdate, installUpdate, relaunchApp, trimReleaseNotes, type UpdateState } from "./updateCheck";

export const FIRST_UPDATE_CHECK_DELAY_MS = 15000;
export const UPDATE_RESULT_HIDE_MS = 4000;
export const UPDATE_EXIT_MS = 120;

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return "";
}

export interface UpdateToastProps {
  autoUpdate: boolean;
}

function UpdateToastView({ autoUpdate }: UpdateToastProps) {
  const bus = useEventBus();
  const [state, setState] = useState<UpdateState>({ phase: "idle" });
  const [manual, setManual] = useState(false);
  const [exiting, setExiting] = useState(false);
  const autoUpdateNow = useRef(autoUpdate);
  autoUpdateNow.current = autoUpdate;
  const installing = useRef(false);
  const checks = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const runCheck = useCallback(
    async (isManual: boolean) => {
      // At most one installation: a request while one runs starts nothing
      // and keeps its card in place.
      if (installing.current) return;
      const id = ++checks.current;
      setExiting(false);
      setManual(isManual);
      setState({ phase: "checking" });
      const result = await checkForUpdate();
      if (!mounted.current || id !== checks.current || installing.current) return;
      setState(result);
      if (result.phase === "available") bus.publish("updater.update-available", { version: result.version });
    },
    [bus],
  );

  const install = useCallback(async (version: string) => {
    if (installing.current) return;
    installing.current = true;
    setState({ phase: "downloading", version, progress: 0 });
    try {
      const installed = await installUpdate((progress, installingVersion) => {
        if (mounted.current) setState({ phase: "downloading", version: installingVersion, progress });
      });
      if (!mounted.current) return;
      setState(installed === null ? { phase: "up-to-date" } : { phase: "installed", version: installed });
    } catch (failure) {
      if (mounted.current) setState({ phase: "error", code: "NETWORK", message: failureText(failure) || "下载失败" });
    } finally {
      installing.current = false;
    }
  }, []);

  // The silent check, once per mount.
  useEffect(() => {
    const timer = setTimeout(() => void runCheck(false), FIRST_UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [runCheck]);

  useEffect(() => bus.subscribe("updater.check-requested", () => void runCheck(true)), [bus, runCheck]);

  useEffect(() => {
    if (state.phase !== "available" || !autoUpdateNow.current) return;
    const frame = requestAnimationFrame(() => void install(state.version));
    return () => cancelAnimationFrame(frame);
  }, [state, install]);

  useEffect(() => {
    if (!manual || (state.phase !== "up-to-date" && state.phase !== "error")) return;
    const timer = setTimeout(() => setExiting(true), UPDATE_RESULT_HIDE_MS);
    return () => clearTimeout(timer);
  }, [manual, state.phase]);

  useEffect(() => {
    if (!exiting) return;
    const timer = setTimeout(() => {
      setState({ phase: "idle" });
      setManual(false);
      setExiting(false);
    }, UPDATE_EXIT_MS);
    return () => clearTimeout(timer);
  }, [exiting]);

  const exitClass = exiting ? " is-exiting" : "";

  if (state.phase === "idle") return null;
  if (state.phase === "checking" || state.phase === "up-to-date" || state.phase === "error") {
    if (!manual) return null;
    const text =
      state.phase === "checking" ? "正在检查更新…" : state.phase === "up-to-date" ? "已是最新版本" : "检查更新失败,请稍后重试";
    return createPortal(
      <div className={`app-toast${exitClass}`} role="status">
        {text}
      </div>,
      document.body,
    );
  }

  let body;
  if (state.phase === "available") {
    const notes = trimReleaseNotes(state.notes);
    body = (
      <>
        <div className="update-toast-body">
          <strong>发现新版本 v{state.version}</strong>
          {notes ? <div className="update-notes">{notes}</div> : null}
        </div>
        <div className="update-toast-actions">
          <button type="button" onClick={() => void install(state.version)}>
            立即更新
          </button>
          <button type="button" className="secondary" onClick={() => setExiting(true)}>
            稍后
          </button>
        </div>
      </>
    );
  } else if (state.phase === "downloading") {
    const percent = Math.round(Math.min(1, Math.max(0, state.progress)) * 100);
    body = (
      <div className="update-toast-body">
        <strong>正在下载 v{state.version}</strong>
        <div className="update-progress">
          <div className="update-progress-bar" style={{ width: `${percent}%` }} />
        </div>
        <div className="update-progress-text">{percent}%</div>
      </div>
    );
  } else {
    body = (
      <>
        <div className="update-toast-body">
          <strong>v{state.version} 已安装</strong>
          <div className="update-notes">重启应用即可生效</div>
        </div>
        <div className="update-toast-actions">
          <button type="button" onClick={() => relaunchApp().catch(() => {})}>
            立即重启
          </button>
          <button type="button" className="secondary" onClick={() => setExiting(true)}>
            下次启动时
          </button>
        </div>
      </>
    );
  }
  return createPortal(
    <div className={`update-toast${exitClass}`} role="status">
      {body}
    </div>,
    document.body,
  );
}

// A poll renders the app again; the toast renders only for its own state or setting.
export const UpdateToast = memo(UpdateToastView);
