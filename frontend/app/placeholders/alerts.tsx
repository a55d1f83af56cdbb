// Price alerts are not built yet: no rules, a service that does nothing, and
// a panel that says so.

import type { AlertFormProps, AlertService, AlertsPanelProps, PriceAlertsState } from "../viewContracts";

const noop = () => {};

const NO_RULES: PriceAlertsState = Object.freeze({
  rules: [],
  loading: false,
  error: null,
  userId: null,
  hasUnreadTriggered: false,
  markTriggeredRead: noop,
  refresh: noop,
  create: () => Promise.resolve(null),
});

export function usePriceAlerts(_enabled: boolean): PriceAlertsState {
  return NO_RULES;
}

const idleService: AlertService = { start: () => Promise.resolve(), stop: noop };

export function getAlertService(): AlertService {
  return idleService;
}

export function AlertsPanel(_props: AlertsPanelProps) {
  return (
    <div className="alerts-panel" data-placeholder="alerts-panel">
      <p className="user-panel-hint">价格预警即将上线</p>
    </div>
  );
}

export function AlertForm({ stockName, onClose }: AlertFormProps) {
  return (
    <div className="alert-form" data-placeholder="alert-form">
      <p className="user-panel-hint">{stockName} 的价格提醒即将上线</p>
      <button type="button" className="legal-link" onClick={onClose}>
        关闭
      </button>
    </div>
  );
}
