import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { createEventBus, EventBusProvider } from "./eventBus";
import { createFeatureFlagRegistry, FeatureFlagProvider } from "./featureFlags";
import { ShellFrame } from "./ShellFrame";
import { setTraceId } from "./traceId";

afterEach(() => {
  cleanup();
  setTraceId(undefined);
});

it("shows the trace id, the price-alert flag and the flag source as the registry holds them", async () => {
  setTraceId("0f8fad5b-d9cb-469f-a165-70867728950e");
  const bus = createEventBus();
  const registry = createFeatureFlagRegistry(
    { fetch: async () => new Map([["features.priceAlert.enabled", true]]) },
    bus,
  );
  render(
    <EventBusProvider bus={bus}>
      <FeatureFlagProvider registry={registry}>
        <ShellFrame />
      </FeatureFlagProvider>
    </EventBusProvider>,
  );
  expect(screen.getByTestId("trace-id").textContent).toBe("0f8fad5b-d9cb-469f-a165-70867728950e");
  await act(async () => {
    await registry.refresh();
  });
  expect(screen.getByTestId("flag-price-alert").dataset.value).toBe("true");
  expect(screen.getByTestId("flag-source").dataset.source).toBe("remote");
});
