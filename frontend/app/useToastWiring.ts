// Which events of the app root show a toast, with which text and for how long.

import { useCallback } from "react";
import { useBusEvent } from "../shell/eventBus";
import { alertCreatedToast, alertTriggeredToast, SIGN_IN_TOAST, SUPERSEDED_TOAST, TOAST_MS } from "./toastTexts";
import { useToasts } from "./useToasts";

export interface AppToasts {
  message: string | null;
  sessionSuperseded(): void;
  signInNeeded(): void;
  alertCreated(name: string, condition: unknown, targetPrice: unknown): void;
}

export function useToastWiring(): AppToasts {
  const { message, show, showOnce } = useToasts();

  useBusEvent("alert.triggered", (payload: unknown) => {
    const p = (payload ?? {}) as Record<string, unknown>;
    show(alertTriggeredToast(p.code, p.condition, p.target_price, p.actualPrice), TOAST_MS.alertTriggered);
  });

  const sessionSuperseded = useCallback(
    () => showOnce("superseded", SUPERSEDED_TOAST, TOAST_MS.superseded),
    [showOnce],
  );
  const signInNeeded = useCallback(() => show(SIGN_IN_TOAST, TOAST_MS.signIn), [show]);
  const alertCreated = useCallback(
    (name: string, condition: unknown, targetPrice: unknown) =>
      show(alertCreatedToast(name, condition, targetPrice), TOAST_MS.alertCreated),
    [show],
  );

  return { message, sessionSuperseded, signInNeeded, alertCreated };
}
