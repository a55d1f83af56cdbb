// Which tab is selected and which is drawn, and the short transition between
// them: the old view leaves for 80 ms, then the new one enters for 120 ms.

import { useCallback, useEffect, useRef, useState } from "react";
import type { AppTab } from "./IconRail";

export type TransitionPhase = "idle" | "exiting" | "entering";

export const TAB_EXIT_MS = 80;
export const TAB_ENTER_MS = 120;

export interface TabTransition {
  activeTab: AppTab;
  shownTab: AppTab;
  phase: TransitionPhase;
  /** The tab selected right now, also between renders. */
  activeRef: { readonly current: AppTab };
  /** Selects a tab and runs the transition; the caller has checked it differs. */
  beginTransition(tab: AppTab): void;
  /** Shows a tab at once, without a transition. */
  jumpTo(tab: AppTab): void;
  /** Cancels the exit, enter and delayed-search timers. */
  clearTabTimers(): void;
  /** Runs an action later, replacing an earlier delayed action; cancelled with the tab timers. */
  delay(action: () => void, ms: number): void;
}

export function useTabTransition(): TabTransition {
  const [activeTab, setActiveTab] = useState<AppTab>("market");
  const [shownTab, setShownTab] = useState<AppTab>("market");
  const [phase, setPhase] = useState<TransitionPhase>("idle");
  const activeRef = useRef<AppTab>("market");
  const exitTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const enterTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const delayedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const clearTabTimers = useCallback(() => {
    clearTimeout(exitTimer.current);
    clearTimeout(enterTimer.current);
    clearTimeout(delayedTimer.current);
  }, []);

  useEffect(() => clearTabTimers, [clearTabTimers]);

  const beginTransition = useCallback(
    (tab: AppTab) => {
      clearTabTimers();
      activeRef.current = tab;
      setActiveTab(tab);
      setPhase("exiting");
      exitTimer.current = setTimeout(() => {
        setShownTab(tab);
        setPhase("entering");
        enterTimer.current = setTimeout(() => setPhase("idle"), TAB_ENTER_MS);
      }, TAB_EXIT_MS);
    },
    [clearTabTimers],
  );

  const jumpTo = useCallback(
    (tab: AppTab) => {
      clearTabTimers();
      activeRef.current = tab;
      setActiveTab(tab);
      setShownTab(tab);
      setPhase("idle");
    },
    [clearTabTimers],
  );

  const delay = useCallback((action: () => void, ms: number) => {
    clearTimeout(delayedTimer.current);
    delayedTimer.current = setTimeout(action, ms);
  }, []);

  return { activeTab, shownTab, phase, activeRef, beginTransition, jumpTo, clearTabTimers, delay };
}
