import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { createEventBus, EventBusProvider } from "../shell/eventBus";
import { AuthBusBridge } from "./AuthBusBridge";
import { fakeAuth } from "./testing/fakeViews";
import { flush } from "./testing/renderApp";

vi.mock("./views", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./views")>();
  const { viewOverrides } = await import("./testing/fakeViews");
  return { ...actual, ...viewOverrides };
});

afterEach(cleanup);

it("announces the stored session at start and every auth change, and nothing after unmount", async () => {
  fakeAuth.reset();
  fakeAuth.signIn({ email: null });
  const bus = createEventBus();
  const heard: Array<[string, unknown]> = [];
  bus.subscribe("auth.signed-in", (payload) => void heard.push(["in", payload]));
  bus.subscribe("auth.signed-out", (payload) => void heard.push(["out", payload]));
  const { unmount } = render(
    <EventBusProvider bus={bus}>
      <AuthBusBridge />
    </EventBusProvider>,
  );
  await flush();
  act(() => fakeAuth.signOut());
  unmount();
  fakeAuth.signIn();
  await flush();
  expect(heard).toEqual([
    ["in", { userId: "u1", email: "" }],
    ["out", { userId: "" }],
  ]);
});
