// Announces the sign-in state on the event bus: once for the stored session
// at start, then for every auth state change.

import { useEffect } from "react";
import { useEventBus } from "../shell/eventBus";
import type { AuthSession } from "./viewContracts";
import { accountClient } from "./views";

export function AuthBusBridge() {
  const bus = useEventBus();
  useEffect(() => {
    let mounted = true;
    const announce = (session: AuthSession | null) => {
      if (!mounted) return;
      const user = session?.user;
      if (user) bus.publish("auth.signed-in", { userId: user.id, email: user.email ?? "" });
      else bus.publish("auth.signed-out", { userId: "" });
    };
    accountClient
      .getSession()
      .then(({ data }) => announce(data.session))
      .catch((error: unknown) => console.warn("[app] 读取登录状态失败", error));
    const { data } = accountClient.onAuthStateChange((_event, session) => announce(session));
    return () => {
      mounted = false;
      data.subscription.unsubscribe();
    };
  }, [bus]);
  return null;
}
