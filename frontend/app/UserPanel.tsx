// The user tab: account rows, window and notification preferences, the
// update check, feedback and sign-out for a signed-in user; the sign-in form
// for everyone else; the legal links always. Every preference calls the
// operation the app root handed in.

import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { canKeepAbove, canPlaceWindow } from "../desktop/platformRoles";
import { app as appPlugin } from "../desktop/plugins";
import { useEventBus } from "../shell/eventBus";
import { REMOTE_CONFIG_KEYS, useFeatureFlag } from "../shell/featureFlags";
import { BackIcon, ChevronRightIcon } from "../shell/icons";
import { IS_WINDOWS, isDesktopShell } from "../shell/platform";
import { TICKER_INTERVALS_SEC, type TickerIntervalSec } from "../shell/settings";
import { FEEDBACK_EMAIL } from "./buildSettings";
import { dragRegion } from "./dragRegion";
import { LegalModal } from "./LegalModal";
import type { LegalDocKey } from "./legalDocuments";
import type { MessageCenterState } from "./viewContracts";
import { MessageCenterView, PhoneBindingForm, SignInForm, useAuth } from "./views";

export const FEEDBACK_COPIED_MS = 2000;

export interface UserPanelProps {
  embedded: boolean;
  onClose: () => void;
  initialMessage?: string | null;
  onSupportClick: () => void;
  supportQrOpen: boolean;
  messages: MessageCenterState;
  alwaysOnTop: boolean;
  onToggleAlwaysOnTop: () => void;
  autostartEnabled: boolean;
  autostartLoading: boolean;
  autostartAvailable: boolean;
  autostartError: string | null;
  onToggleAutostart: () => void;
  closeToTrayOnClose: boolean;
  closeToTraySyncing: boolean;
  closeToTrayError: string | null;
  onToggleCloseToTrayOnClose: () => void;
  tickerEnabled: boolean;
  onToggleTicker: () => void;
  tickerIntervalSec: TickerIntervalSec;
  onSetTickerInterval: (value: TickerIntervalSec) => void;
  autoUpdate: boolean;
  onToggleAutoUpdate: () => void;
  anomalyNotificationsEnabled: boolean;
  onToggleAnomalyNotifications: () => void;
  stockCount: number;
}

export function unreadBadgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

function Switch({ on }: { on: boolean }) {
  return (
    <span className={`ui-switch${on ? " ui-switch-on" : ""}`} role="switch" aria-checked={on}>
      <span className="ui-switch-knob" />
    </span>
  );
}

function Chevron() {
  return <ChevronRightIcon size={15} className="row-chevron" />;
}

interface RowProps {
  label: ReactNode;
  hint?: string | null;
  hintIsError?: boolean;
  value?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  /** Rows that take the keyboard focus and act on Enter and Space. */
  keyboard?: boolean;
  className?: string;
}

function Row({ label, hint, hintIsError = false, value, onClick, disabled = false, keyboard = false, className }: RowProps) {
  const classes = ["user-form-row"];
  if (onClick) classes.push("user-form-row-action");
  if (disabled) classes.push("user-form-row-disabled");
  if (className) classes.push(className);
  const act = () => {
    if (!disabled) onClick?.();
  };
  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      act();
    }
  };
  return (
    <div
      className={classes.join(" ")}
      onClick={onClick ? act : undefined}
      aria-disabled={disabled ? true : undefined}
      {...(keyboard ? { role: "button", tabIndex: 0, onKeyDown } : {})}
    >
      {hint ? (
        <span className="user-form-label-block">
          <span className="user-form-label">{label}</span>
          <span className={`user-form-hint${hintIsError ? " user-form-hint-error" : ""}`}>{hint}</span>
        </span>
      ) : (
        <span className="user-form-label">{label}</span>
      )}
      {value !== undefined ? <span className="user-form-value">{value}</span> : null}
    </div>
  );
}

/** What the desktop does not let the window do, said under the always-on-top row; null when it allows both. */
function windowPlacementHint(keepAbove: boolean, position: boolean): string | null {
  if (!keepAbove && !position) return "当前桌面不允许窗口置顶，也不能恢复窗口位置";
  if (!keepAbove) return "当前桌面不允许窗口置顶";
  if (!position) return "当前桌面不能恢复窗口位置";
  return null;
}

function closeToTrayHint(props: UserPanelProps, alertsOn: boolean): string {
  if (props.closeToTrayError) return props.closeToTrayError;
  if (props.closeToTraySyncing) return "正在同步系统关闭行为…";
  return alertsOn
    ? "默认关闭；建议开启以让价格提醒继续运行，退出请用托盘菜单"
    : "默认关闭；开启后点 X 仅隐藏，退出请用托盘菜单";
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopShell()) return undefined;
    let live = true;
    appPlugin
      .getVersion()
      .then((value) => {
        if (live && typeof value === "string" && value !== "") setVersion(value);
      })
      .catch(() => {
        // Without a version the row shows only its chevron.
      });
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export function UserPanel(props: UserPanelProps) {
  const { onClose, initialMessage, onSupportClick, supportQrOpen, messages, stockCount } = props;
  const { user, loading, signOut } = useAuth();
  const bus = useEventBus();
  const alertsOn = useFeatureFlag<boolean>(REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED, false) === true;
  const appVersion = useAppVersion();
  const [view, setView] = useState<"root" | "messages">("root");
  const [signingOut, setSigningOut] = useState(false);
  const [feedbackCopied, setFeedbackCopied] = useState(false);
  const [legalDoc, setLegalDoc] = useState<LegalDocKey | null>(null);
  const mounted = useRef(true);
  const signingOutRef = useRef(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const mustBindPhone = user !== null && user.needs_phone_binding;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(copyTimer.current);
    };
  }, []);

  const escapeState = useRef({ onClose, mustBindPhone, supportQrOpen });
  escapeState.current = { onClose, mustBindPhone, supportQrOpen };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      const state = escapeState.current;
      if (state.mustBindPhone || state.supportQrOpen) return;
      state.onClose();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const checkForUpdates = () => {
    bus.publish("updater.check-requested", {});
    onClose();
  };

  const copyFeedbackAddress = () => {
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => {
      if (mounted.current) setFeedbackCopied(false);
    }, FEEDBACK_COPIED_MS);
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(FEEDBACK_EMAIL))
      .then(() => {
        if (mounted.current) setFeedbackCopied(true);
      })
      .catch(() => {
        // The row keeps showing the address.
      });
  };

  const runSignOut = async () => {
    if (signingOutRef.current) return;
    signingOutRef.current = true;
    setView("root");
    setSigningOut(true);
    try {
      await signOut();
    } finally {
      signingOutRef.current = false;
      if (mounted.current) setSigningOut(false);
    }
  };

  let body: ReactNode;
  if (loading) {
    body = <p className="user-panel-hint">加载中...</p>;
  } else if (mustBindPhone) {
    body = <PhoneBindingForm email={user.email} />;
  } else if (user && view === "messages") {
    body = <MessageCenterView messages={messages} />;
  } else if (user) {
    const unread = messages.unreadCount;
    const keepAbove = canKeepAbove();
    body = (
      <div className="user-form-list">
        <div className="user-group">
          <Row label="手机号" value={user.phone ?? "未绑定"} />
        </div>
        <div className="user-group">
          <Row
            label="消息中心"
            keyboard
            onClick={() => setView("messages")}
            value={
              <span className="user-entry-value">
                {unread > 0 ? (
                  <span className="user-unread-count" aria-label={`${unread} 条未读消息`}>
                    {unreadBadgeText(unread)}
                  </span>
                ) : null}
                <Chevron />
              </span>
            }
          />
          <Row label="联系客服" keyboard onClick={onSupportClick} value={<Chevron />} />
        </div>
        <div className="user-group">
          <Row
            label="窗口置顶"
            hint={windowPlacementHint(keepAbove, canPlaceWindow())}
            onClick={props.onToggleAlwaysOnTop}
            disabled={!keepAbove}
            value={<Switch on={keepAbove && props.alwaysOnTop} />}
          />
          {props.autostartAvailable ? (
            <Row
              label="开机自动启动"
              hint={props.autostartError ?? (props.autostartLoading ? "读取系统登录项…" : "启动后隐藏到托盘，不抢占桌面")}
              hintIsError={props.autostartError !== null}
              onClick={props.onToggleAutostart}
              disabled={props.autostartLoading}
              value={<Switch on={props.autostartEnabled} />}
            />
          ) : null}
          {IS_WINDOWS ? (
            <Row
              label="关闭时最小化到托盘"
              hint={closeToTrayHint(props, alertsOn)}
              hintIsError={props.closeToTrayError !== null}
              onClick={props.onToggleCloseToTrayOnClose}
              disabled={props.closeToTraySyncing}
              value={<Switch on={props.closeToTrayOnClose} />}
            />
          ) : null}
          <Row
            label={IS_WINDOWS ? "任务栏显示股票" : "菜单栏显示股票"}
            hint={props.tickerEnabled ? (stockCount === 0 ? "自选列表为空时不显示" : `轮播全部 ${stockCount} 只股票`) : null}
            onClick={props.onToggleTicker}
            className={props.tickerEnabled ? "user-form-row-grouped" : undefined}
            value={<Switch on={props.tickerEnabled} />}
          />
          {props.tickerEnabled ? (
            <Row
              label="切换间隔"
              value={
                <span className="seg" role="radiogroup" aria-label="切换间隔">
                  {TICKER_INTERVALS_SEC.map((seconds) => (
                    <button
                      key={seconds}
                      type="button"
                      role="radio"
                      aria-checked={seconds === props.tickerIntervalSec}
                      className={`seg-item${seconds === props.tickerIntervalSec ? " seg-item-active" : ""}`}
                      onClick={() => props.onSetTickerInterval(seconds)}
                    >
                      {seconds}s
                    </button>
                  ))}
                </span>
              }
            />
          ) : null}
          <Row label="自动更新" onClick={props.onToggleAutoUpdate} value={<Switch on={props.autoUpdate} />} />
          <Row
            label="异动系统通知"
            hint="默认关闭，开启后通知中心会显示股票代码"
            onClick={props.onToggleAnomalyNotifications}
            value={<Switch on={props.anomalyNotificationsEnabled} />}
          />
        </div>
        <div className="user-group">
          <Row
            label="检查更新"
            onClick={checkForUpdates}
            value={
              <span className="user-entry-value">
                {appVersion ? <span className="user-version-text">v{appVersion}</span> : null}
                <Chevron />
              </span>
            }
          />
          <Row
            label="意见反馈"
            keyboard
            onClick={copyFeedbackAddress}
            value={<span className="user-feedback-value">{feedbackCopied ? "已复制邮箱" : FEEDBACK_EMAIL}</span>}
          />
        </div>
        <div className="user-group">
          <Row
            label={<span className="user-form-signout-label">{signingOut ? "登出中..." : "退出登录"}</span>}
            onClick={() => void runSignOut()}
            className="user-form-row-signout"
          />
        </div>
      </div>
    );
  } else {
    body = (
      <SignInForm
        initialMessage={initialMessage}
        onAuthenticated={(registration) => {
          if (registration) setView("root");
          else onClose();
        }}
      />
    );
  }

  return (
    <div className={`user-panel${props.embedded ? " user-panel-embedded" : ""}`}>
      <header className="user-panel-header" {...dragRegion}>
        {view === "messages" && user ? (
          <button type="button" className="user-panel-back" aria-label="返回我的" onClick={() => setView("root")}>
            <BackIcon size={16} />
          </button>
        ) : null}
        <span className="user-panel-title" {...dragRegion}>
          {view === "messages" && user ? "消息中心" : "我的"}
        </span>
      </header>
      <div className="user-panel-body">{body}</div>
      <footer className="user-panel-footer">
        {user === null && !loading ? (
          <>
            <span className="user-version-text">{appVersion ? `Tavelund v${appVersion}` : "Tavelund"}</span>
            <span className="legal-sep">·</span>
            <button type="button" className="legal-link" onClick={checkForUpdates}>
              检查更新
            </button>
            <span className="legal-sep">·</span>
          </>
        ) : null}
        <button type="button" className="legal-link" onClick={() => setLegalDoc("terms")}>
          用户协议
        </button>
        <span className="legal-sep">·</span>
        <button type="button" className="legal-link" onClick={() => setLegalDoc("privacy")}>
          隐私政策
        </button>
        <span className="legal-sep">·</span>
        <button type="button" className="legal-link" onClick={() => setLegalDoc("disclaimer")}>
          免责声明
        </button>
      </footer>
      {legalDoc ? <LegalModal initialDoc={legalDoc} onClose={() => setLegalDoc(null)} /> : null}
    </div>
  );
}
