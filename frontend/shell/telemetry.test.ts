import { afterEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "./eventBus";
import { attachTelemetryBridge, emitTelemetry, getTraceId, newTraceId, redactForTelemetry, setTraceId } from "./telemetry";

afterEach(() => setTraceId(undefined));

function records(spy: ReturnType<typeof vi.spyOn>): Array<Record<string, unknown>> {
  return spy.mock.calls.map((call: unknown[]) => {
    expect(call[0]).toBe("[telemetry]");
    return JSON.parse(call[1] as string) as Record<string, unknown>;
  });
}

describe("redactForTelemetry", () => {
  it.each<[string, unknown, unknown]>([
    ["password and token", { password: "p", token: 42 }, { password: "[REDACTED]", token: "[REDACTED]" }],
    ["keys in any case", { Password: "p", TOKEN: "t" }, { Password: "[REDACTED]", TOKEN: "[REDACTED]" }],
    [
      "keys containing token, secret or password",
      { accessToken: "a", refresh_token: "r", clientSecret: "s", newPassword: "n", tokenizer: "x" },
      {
        accessToken: "[REDACTED]",
        refresh_token: "[REDACTED]",
        clientSecret: "[REDACTED]",
        newPassword: "[REDACTED]",
        tokenizer: "[REDACTED]",
      },
    ],
    [
      "authorization and cookie",
      { Authorization: "Bearer abc", cookie: "sid=1", cookies: "kept" },
      { Authorization: "[REDACTED]", cookie: "[REDACTED]", cookies: "kept" },
    ],
    ["nested at any depth", { a: [{ b: { password: "x" } }] }, { a: [{ b: { password: "[REDACTED]" } }] }],
    ["e-mail masked", { email: "alice@example.com" }, { email: "a***@example.com" }],
    ["e-mail keeps everything after the first at", { Email: "a@b@c" }, { Email: "a***@b@c" }],
    ["e-mail without at", { emails: "nobody" }, { emails: "nobody" }],
    ["e-mail with at first", { emailAddress: "@x" }, { emailAddress: "@x" }],
    ["e-mail with at last", { emailaddresses: "x@" }, { emailaddresses: "x@" }],
    ["a key merely containing email", { userEmail: "alice@example.com" }, { userEmail: "alice@example.com" }],
    ["phone in hyphenated groups", { phone: "138-1234-5678" }, { phone: "138****78" }],
    ["phone with 4 digits", { mobile: "12-34" }, { mobile: "12-34" }],
    ["tel and phoneNumber", { tel: "+86 139 0000 1111", phoneNumber: "13900001111" }, { tel: "861****11", phoneNumber: "139****11" }],
    ["masked key with a number value passes through", { phone: 13800001111, email: 5 }, { phone: 13800001111, email: 5 }],
    ["primitives", "plain", "plain"],
    ["null", null, null],
  ])("%s", (_name, input, expected) => {
    expect(redactForTelemetry(input)).toEqual(expected);
  });

  it("replaces a reference to an ancestor by [CIRCULAR] but copies a shared child twice", () => {
    const self: Record<string, unknown> = { name: "loop" };
    self.self = self;
    expect(redactForTelemetry(self)).toEqual({ name: "loop", self: "[CIRCULAR]" });
    const list: unknown[] = [];
    list.push(list);
    expect(redactForTelemetry(list)).toEqual(["[CIRCULAR]"]);
    const child = { password: "x" };
    const out = redactForTelemetry({ a: child, b: child }) as Record<string, unknown>;
    expect(out).toEqual({ a: { password: "[REDACTED]" }, b: { password: "[REDACTED]" } });
    expect(out.a).not.toBe(out.b);
  });

  it("returns non-plain objects as they are", () => {
    const date = new Date(0);
    const error = new Error("x");
    class Box {
      password = "inside";
    }
    const box = new Box();
    const out = redactForTelemetry({ date, error, box }) as Record<string, unknown>;
    expect(out.date).toBe(date);
    expect(out.error).toBe(error);
    expect(out.box).toBe(box);
    const bare = Object.assign(Object.create(null), { token: "t" });
    expect(redactForTelemetry(bare)).toEqual({ token: "[REDACTED]" });
  });

  it("never changes the caller's object", () => {
    const input = { password: "p", nested: { email: "bob@x.io" } };
    redactForTelemetry(input);
    expect(input).toEqual({ password: "p", nested: { email: "bob@x.io" } });
  });
});

describe("trace id", () => {
  it("makes version-4 UUIDs and holds one in __TAVELUND_TRACE_ID__", () => {
    const id = newTraceId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newTraceId()).not.toBe(id);
    expect(getTraceId()).toBeUndefined();
    setTraceId(id);
    expect(getTraceId()).toBe(id);
    expect(globalThis.__TAVELUND_TRACE_ID__).toBe(id);
    setTraceId(undefined);
    expect("__TAVELUND_TRACE_ID__" in globalThis).toBe(false);
  });
});

describe("emitTelemetry", () => {
  it("writes name, ts, traceId and the redacted payload, in that order", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(Date, "now").mockReturnValue(1234);
    setTraceId("trace-1");
    emitTelemetry("alert.created", { ruleId: "r1", token: "t" });
    const [record] = records(info);
    expect(Object.keys(record)).toEqual(["name", "ts", "traceId", "payload"]);
    expect(record).toEqual({ name: "alert.created", ts: 1234, traceId: "trace-1", payload: { ruleId: "r1", token: "[REDACTED]" } });
  });

  it("without a trace id or payload leaves those fields out; a null payload is kept", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    emitTelemetry("a.b");
    emitTelemetry("a.c", null);
    const [bare, withNull] = records(info);
    expect(Object.keys(bare)).toEqual(["name", "ts"]);
    expect(withNull).toMatchObject({ name: "a.c", payload: null });
    expect("traceId" in withNull).toBe(false);
  });
});

describe("the console line", () => {
  it("is the record as JSON text, redacted as it was; values JSON cannot write do not break it", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(Date, "now").mockReturnValue(7);
    setTraceId(undefined);
    emitTelemetry("alert.updated", { ruleId: 3, patch: { note: "n" }, email: "ann@x.cn", password: "p" });
    // What the web view prints for its console: the arguments as text, joined.
    expect(info.mock.calls.map((call) => call.map(String).join(" "))).toEqual([
      '[telemetry] {"name":"alert.updated","ts":7,"payload":{"ruleId":3,"patch":{"note":"n"},"email":"a***@x.cn","password":"[REDACTED]"}}',
    ]);

    class Node {
      self = this;
    }
    emitTelemetry("odd", { big: 12n, node: new Node(), failure: new TypeError("boom") });
    expect(records(info)[1]).toEqual({
      name: "odd",
      ts: 7,
      payload: { big: "12", node: { self: "[CIRCULAR]" }, failure: "TypeError: boom" },
    });
  });
});

describe("attachTelemetryBridge", () => {
  it("writes the three topics with only their listed fields; detaching twice is harmless", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const bus = createEventBus();
    const detach = attachTelemetryBridge(bus);
    bus.publish("circuit-breaker.opened", { source: "tencent:hk:quote", failureRate: 0.6, extra: 1 } as never);
    bus.publish("circuit-breaker.closed", { source: "tencent:hk:quote" });
    bus.publish("feature-flag.changed", { changedKeys: ["a"] });
    bus.publish("market.quote-updated", { codes: [], quotes: [] });
    expect(records(info).map((r) => [r.name, r.payload])).toEqual([
      ["circuit-breaker.opened", { source: "tencent:hk:quote", failureRate: 0.6 }],
      ["circuit-breaker.closed", { source: "tencent:hk:quote" }],
      ["feature-flag.changed", { changedKeys: ["a"] }],
    ]);
    detach();
    detach();
    info.mockClear();
    bus.publish("circuit-breaker.opened", { source: "x", failureRate: 1 });
    bus.publish("circuit-breaker.closed", { source: "x" });
    bus.publish("feature-flag.changed", { changedKeys: [] });
    expect(info).not.toHaveBeenCalled();
    expect(bus.subscriberCount("feature-flag.changed")).toBe(0);
  });
});
