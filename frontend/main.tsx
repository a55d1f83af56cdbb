// The page's entry: both windows load it; the query view=ticker selects the
// ticker view. Everything happens in bootstrap when the module is evaluated.

import "./assets/styles.css";
import { App } from "./app/App";
import { AuthBusBridge } from "./app/AuthBusBridge";
import { bootstrap, type BootstrapAnalytics } from "./shell/bootstrap";
import { TickerApp } from "./desktop/TickerApp";
import { startAnalytics, trackEvent } from "./app/views";

const analytics: BootstrapAnalytics = { startAnalytics, trackEvent };

bootstrap({
  search: window.location.search,
  App,
  TickerApp: () => <TickerApp trackEvent={trackEvent} />,
  AuthBusBridge,
  analytics,
});
