import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStorage } from "../market/testSupport";
import { resetAccountClientForTests } from "./accountClient";
import { analyticsQueue, resetAnalyticsForTests } from "./analytics";
import { useAuth } from "./useAuth";

const BASE = "http://127.0.0.1:9/api";
const signedIn = { user: { id: "u1", phone: "13800138000" }, session: { access_token: "t", expires_at: 4e9 } };

beforeEach(() => {
  installStorage();
  resetAccountClientForTests();
  resetAnalyticsForTests();
  (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__ = { accountBaseUrl: BASE };
});

afterEach(() => {
  cleanup();
  delete (globalThis as unknown as { __TAVELUND_SHELL__?: unknown }).__TAVELUND_SHELL__;
});

describe("useAuth", () => {
  it("follows the session and tracks sign-in outcomes, then logout before signing out", async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ error: "AUTH_INVALID_CREDENTIALS" }), { status: 401 }));
    vi.stubGlobal("fetch", fetchMock);
    const { result } = renderHook(() => useAuth());
    expect(result.current.loading).toBe(true);
    await act(async () => {});
    expect(result.current).toMatchObject({ session: null, user: null, loading: false });

    await act(async () => {
      await result.current.signIn("13800138000", "wrong1");
    });
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify(signedIn), { status: 200 }));
    await act(async () => {
      await result.current.loginBySms("13800138000", "123456");
    });
    expect(result.current.user?.id).toBe("u1");

    await act(async () => {
      await result.current.signOut();
    });
    expect(result.current.session).toBeNull();
    expect(analyticsQueue().map((r) => [r.event, r.props.method ?? null, r.props.reason ?? null, r.user_id ?? null])).toEqual([
      ["login_fail", "password", "invalid_credentials", null],
      ["login", "sms", null, "u1"],
      ["logout", null, null, "u1"],
    ]);
  });
});
