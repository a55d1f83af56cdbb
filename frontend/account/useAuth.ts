// The signed-in state for views, with the account operations and their
// sign-in analytics.

import { useCallback, useEffect, useState } from "react";
import { accountClient, authErrorSlug, type AccountSession, type AccountUser, type SmsScene } from "./accountClient";
import { trackEvent } from "./analytics";

export interface AuthState {
  session: AccountSession | null;
  user: AccountUser | null;
  loading: boolean;
}

export function useAuth() {
  const [state, setState] = useState<AuthState>({ session: null, user: null, loading: true });

  useEffect(() => {
    let active = true;
    const apply = (session: AccountSession | null) => {
      if (active) setState({ session, user: session?.user ?? null, loading: false });
    };
    void accountClient.getSession().then(({ data }) => apply(data.session), () => apply(null));
    const { data } = accountClient.onAuthStateChange((_event, session) => apply(session));
    return () => {
      active = false;
      data.subscription.unsubscribe();
    };
  }, []);

  const signUp = useCallback(async (phone: string, code: string, password: string) => {
    const result = await accountClient.signUp(phone, code, password);
    if (!result.error && result.data.session) trackEvent("register", { method: "sms" });
    return result;
  }, []);

  const signIn = useCallback(async (phone: string, password: string) => {
    const result = await accountClient.signIn(phone, password);
    if (result.error) trackEvent("login_fail", { method: "password", reason: authErrorSlug(result.error) });
    else trackEvent("login", { method: "password" });
    return result;
  }, []);

  const loginBySms = useCallback(async (phone: string, code: string) => {
    const result = await accountClient.loginBySms(phone, code);
    if (result.error) trackEvent("login_fail", { method: "sms", reason: authErrorSlug(result.error) });
    else trackEvent("login", { method: "sms" });
    return result;
  }, []);

  const sendSmsCode = useCallback((phone: string, scene: SmsScene) => accountClient.sendSmsCode(phone, scene), []);
  const resetPassword = useCallback(
    (phone: string, code: string, newPassword: string) => accountClient.resetPassword(phone, code, newPassword),
    [],
  );
  const bindPhone = useCallback((phone: string, code: string) => accountClient.bindPhone(phone, code), []);
  // Ends the session on this device only; it never fails.
  const signOut = useCallback(async (): Promise<void> => {
    trackEvent("logout");
    await accountClient.signOut();
  }, []);

  return { ...state, signUp, signIn, loginBySms, sendSmsCode, resetPassword, bindPhone, signOut };
}

export type UseAuthResult = ReturnType<typeof useAuth>;
