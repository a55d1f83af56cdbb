// The AI assistant is not built yet: no briefings, no feed, no uploads.

import type { AiPanelProps, AnomalyFeedOptions, AnomalyFeedState, BriefingsState, EventBus } from "../viewContracts";

const noop = () => {};

const NO_BRIEFINGS: BriefingsState = Object.freeze({
  briefings: [],
  loading: false,
  hasUnread: false,
  reload: noop,
  markRead: noop,
});

export function useBriefings(_active: boolean, _userId: string | null): BriefingsState {
  return NO_BRIEFINGS;
}

const NO_FEED: AnomalyFeedState = Object.freeze({
  alerts: [],
  loading: false,
  loadingMore: false,
  historyAllowed: false,
  hasMore: false,
  sinceDay: null,
  hasUnread: false,
  reload: noop,
  loadMore: noop,
  markRead: noop,
});

export function useAnomalyFeed(_options: AnomalyFeedOptions): AnomalyFeedState {
  return NO_FEED;
}

export function useWatchlistSnapshotSync(
  _rows: readonly unknown[],
  _signedIn: boolean,
  _ready: boolean,
  _userId: string | null,
): (symbol: string) => void {
  return noop;
}

export function enqueueAlertFact(_payload: unknown, _bus: EventBus): Promise<void> {
  return Promise.resolve();
}

export function drainAlertFactOutbox(_userId: string, _bus: EventBus): Promise<void> {
  return Promise.resolve();
}

export function AiPanel({ authenticated, onRequireLogin }: AiPanelProps) {
  return (
    <div className="ai-panel" data-placeholder="ai-panel">
      <p className="user-panel-hint">AI 助手即将上线</p>
      {authenticated ? null : (
        <button type="button" className="legal-link" onClick={onRequireLogin}>
          登录
        </button>
      )}
    </div>
  );
}
