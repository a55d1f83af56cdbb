// The page's entry: both windows load it; the query view=ticker selects the
// ticker view. Everything happens in bootstrap when the module is evaluated.

import "./assets/styles.css";
import { bootstrap, type BootstrapAnalytics } from "./shell/bootstrap";
import { ShellFrame } from "./shell/ShellFrame";
import { TickerApp } from "./desktop/TickerApp";

// Usage analytics belong to the account area; until it lands, starting them
// and tracking an event do nothing.
const analytics: BootstrapAnalytics = {
  startAnalytics() {},
  trackEvent() {},
};

bootstrap({
  search: window.location.search,
  App: ShellFrame,
  TickerApp: () => <TickerApp trackEvent={analytics.trackEvent} />,
  analytics,
});
