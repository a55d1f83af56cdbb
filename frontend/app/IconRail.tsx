// The column of tab buttons on the left. It only reports clicks; the gate and
// the rule that the current tab changes nothing belong to the app root.

import { memo, type ComponentType } from "react";
import {
  AiActiveIcon,
  AiIcon,
  AlertsActiveIcon,
  AlertsIcon,
  MarketActiveIcon,
  MarketIcon,
  UserActiveIcon,
  UserIcon,
  type IconProps,
} from "../shell/icons";
import { dragRegion } from "./dragRegion";

export type AppTab = "market" | "ai" | "alerts" | "user";

export interface IconRailProps {
  activeView: AppTab;
  aiUnread: boolean;
  alertsEnabled?: boolean;
  alertsUnread?: boolean;
  userUnread: boolean;
  onChange: (view: AppTab) => void;
}

interface RailItem {
  view: AppTab;
  label: string;
  Icon: ComponentType<IconProps>;
  ActiveIcon: ComponentType<IconProps>;
  dotLabel?: string;
  extraClass?: string;
}

const MARKET: RailItem = { view: "market", label: "行情", Icon: MarketIcon, ActiveIcon: MarketActiveIcon };
const AI: RailItem = { view: "ai", label: "AI 助手", Icon: AiIcon, ActiveIcon: AiActiveIcon, dotLabel: "有新速览或异动" };
const ALERTS: RailItem = {
  view: "alerts",
  label: "预警",
  Icon: AlertsIcon,
  ActiveIcon: AlertsActiveIcon,
  dotLabel: "有已触发未读提醒",
  extraClass: "icon-rail-alert",
};
const USER: RailItem = {
  view: "user",
  label: "我的",
  Icon: UserIcon,
  ActiveIcon: UserActiveIcon,
  dotLabel: "有未读消息或新版本",
  extraClass: "icon-rail-user",
};

interface RailButtonProps {
  item: RailItem;
  active: boolean;
  unread: boolean;
  onChange: (view: AppTab) => void;
}

function RailButton({ item, active, unread, onChange }: RailButtonProps) {
  const { Icon, ActiveIcon } = item;
  const classes = ["icon-rail-item", item.extraClass, active ? "icon-rail-item-active" : undefined].filter(Boolean);
  return (
    <button
      type="button"
      className={classes.join(" ")}
      aria-label={item.label}
      aria-current={active ? "page" : undefined}
      onClick={() => onChange(item.view)}
    >
      {active ? <ActiveIcon size={20} /> : <Icon size={20} />}
      {unread && item.dotLabel ? <span className="icon-rail-dot" aria-label={item.dotLabel} /> : null}
      <span className="icon-rail-tooltip" role="tooltip">
        {item.label}
      </span>
    </button>
  );
}

function IconRailView({ activeView, aiUnread, alertsEnabled = false, alertsUnread = false, userUnread, onChange }: IconRailProps) {
  const main: Array<[RailItem, boolean]> = [
    [MARKET, false],
    [AI, aiUnread],
  ];
  if (alertsEnabled) main.push([ALERTS, alertsUnread]);
  return (
    <aside className="icon-rail" data-view={activeView} aria-label="主导航">
      <div className="icon-rail-drag" {...dragRegion} />
      <div className="icon-rail-main">
        {main.map(([item, unread]) => (
          <RailButton key={item.view} item={item} active={activeView === item.view} unread={unread} onChange={onChange} />
        ))}
      </div>
      <RailButton item={USER} active={activeView === "user"} unread={userUnread} onChange={onChange} />
    </aside>
  );
}

// A poll renders the app again; the rail renders only when what it shows changes.
export const IconRail = memo(IconRailView);
