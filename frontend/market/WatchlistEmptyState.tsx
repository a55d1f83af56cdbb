import { DRAG_REGION_ATTRIBUTE } from "./shellServices";
import "./market.css";

export interface WatchlistEmptyStateProps {
  variant?: "default" | "login";
  onAddClick?: () => void;
  onLogin?: () => void;
}

export function WatchlistEmptyState({ variant = "default", onAddClick, onLogin }: WatchlistEmptyStateProps) {
  const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };
  const onClick = variant === "login" ? onLogin : onAddClick;
  return (
    <div className="empty-state" {...dragRegion} onClick={() => onClick?.()}>
      {variant === "login" ? (
        <>
          <div className="empty-line">
            <span className="empty-dim">登录后查看并</span>
            <span className="empty-bright">同步你的自选股</span>
          </div>
          <div className="empty-line">
            <span className="empty-dim">点此</span>
            <span className="empty-brand">登录 / 注册</span>
            <span className="empty-dim">👆</span>
          </div>
        </>
      ) : (
        <>
          <div className="empty-line">
            <span className="empty-dim">点击</span>
            <span className="empty-bright">搜索</span>
            <span className="empty-dim">，输入</span>
            <span className="empty-bright">名称/代码</span>
            <span className="empty-dim">添加👆，点</span>
            <span className="empty-bright">⊗</span>
            <span className="empty-dim">关闭👆</span>
          </div>
          <div className="empty-line">
            <span className="empty-brand">祝您发</span>
            <span className="empty-dim">大</span>
            <span className="empty-dim">财💰💰💰</span>
          </div>
        </>
      )}
    </div>
  );
}
