// The sign-in gate: a signed-out user is kept to the market and user tabs, and
// an entry that needs a user opens the user tab with that entry's message
// instead. A user who must bind a phone number is kept to the user tab.

import { useCallback, useEffect, useRef, useState } from "react";
import type { AppTab } from "./IconRail";
import { SIGN_IN_GATE, type GateEntry } from "./signInGate";

const GATED_TABS: Partial<Record<AppTab, GateEntry>> = { ai: SIGN_IN_GATE.navAi, alerts: SIGN_IN_GATE.navAlerts };

export interface SignInGateInput {
  signedOut: boolean;
  needsPhoneBinding: boolean;
  activeTab: AppTab;
  switchTab(tab: AppTab, source?: string): void;
}

export function useSignInGate({ signedOut, needsPhoneBinding, activeTab, switchTab }: SignInGateInput) {
  const [userPanelMessage, setUserPanelMessage] = useState<string | null>(null);
  // Read by callbacks that must see the sign-out before the next render.
  const signedOutRef = useRef(signedOut);
  signedOutRef.current = signedOut;

  const isSignedOut = useCallback(() => signedOutRef.current, []);
  const clearUserPanelMessage = useCallback(() => setUserPanelMessage(null), []);

  const openUserPanelWithMessage = useCallback(
    (message: string | null, source: string) => {
      setUserPanelMessage(message);
      switchTab("user", source);
    },
    [switchTab],
  );

  /** True when the user is signed out and was sent to sign in. */
  const requireSignIn = useCallback(
    (entry: GateEntry): boolean => {
      if (!signedOutRef.current) return false;
      openUserPanelWithMessage(entry.message, entry.source);
      return true;
    },
    [openUserPanelWithMessage],
  );

  const gatedAction = useCallback(
    (entry: GateEntry, action: () => void) => {
      if (!requireSignIn(entry)) action();
    },
    [requireSignIn],
  );

  /** True when the tab needs a user that is missing, and the user was sent to sign in. */
  const requireSignInForTab = useCallback(
    (tab: AppTab): boolean => {
      const entry = GATED_TABS[tab];
      return entry !== undefined && requireSignIn(entry);
    },
    [requireSignIn],
  );

  useEffect(() => {
    if (!needsPhoneBinding || activeTab === "user") return undefined;
    const timer = setTimeout(() => switchTab("user", "phone_binding_required"), 0);
    return () => clearTimeout(timer);
  }, [needsPhoneBinding, activeTab, switchTab]);

  return {
    userPanelMessage,
    clearUserPanelMessage,
    isSignedOut,
    openUserPanelWithMessage,
    requireSignIn,
    requireSignInForTab,
    gatedAction,
  };
}
