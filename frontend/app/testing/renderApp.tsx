// Renders the app root inside its providers with a flag registry that
// already holds the price-alert flag. The test file mocks ./views itself.

import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { createEventBus, EventBusProvider, type EventBus } from "../../shell/eventBus";
import { createFeatureFlagRegistry, FeatureFlagProvider } from "../../shell/featureFlags";
import { App } from "../App";

export async function flush(): Promise<void> {
  await act(async () => {
    await Promise.resolve();
  });
}

export function advance(ms: number): void {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

/** Fake timers that leave the page's performance marks real. */
export function useAppFakeTimers(): void {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"],
  });
}

export async function renderApp({ alerts = true } = {}): Promise<ReturnType<typeof render> & { bus: EventBus }> {
  const bus = createEventBus();
  const registry = createFeatureFlagRegistry({ fetch: async () => new Map([["features.priceAlert.enabled", alerts]]) }, bus);
  await registry.refresh();
  const utils = render(
    <EventBusProvider bus={bus}>
      <FeatureFlagProvider registry={registry}>
        <App />
      </FeatureFlagProvider>
    </EventBusProvider>,
  );
  await flush();
  return { ...utils, bus };
}
