// Without the account client nobody can sign in: the session is always
// absent, and the auth events report a signed-out start.

import { useEffect, useState } from "react";
import type {
  AccountClient,
  AuthState,
  MessageCenterState,
  MessageCenterViewProps,
  PhoneBindingFormProps,
  SignInFormProps,
} from "../viewContracts";

export const accountClient: AccountClient = {
  getSession: () => Promise.resolve({ data: { session: null } }),
  onAuthStateChange(callback) {
    let live = true;
    queueMicrotask(() => {
      if (live) callback("SIGNED_OUT", null);
    });
    return { data: { subscription: { unsubscribe: () => void (live = false) } } };
  },
};

/** Loading until the first session read has finished, then signed out. */
export function useAuth(): AuthState {
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    void accountClient.getSession().then(() => {
      if (live) setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);
  return { session: null, user: null, loading, signOut: () => Promise.resolve() };
}

/** Shows the gate's message; signing in arrives with the account forms. */
export function SignInForm({ initialMessage }: SignInFormProps) {
  const [notice, setNotice] = useState(initialMessage ?? null);
  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(() => setNotice(null), 5000);
    return () => clearTimeout(timer);
  }, [notice]);
  return (
    <div className="sign-in-form" data-placeholder="sign-in">
      {notice ? (
        <p className="sign-in-notice" role="status">
          {notice}
        </p>
      ) : null}
      <p className="user-panel-hint">登录暂未开放</p>
    </div>
  );
}

export function PhoneBindingForm({ email }: PhoneBindingFormProps) {
  return (
    <div className="phone-binding-form" data-placeholder="phone-binding">
      <p className="user-panel-hint">{email ? `${email} 需要绑定手机号` : "需要绑定手机号"}</p>
    </div>
  );
}

const NO_MESSAGES: MessageCenterState = Object.freeze({ unreadCount: 0 });

export function useMessageCenter(_signedIn: boolean, _userId: string | null): MessageCenterState {
  return NO_MESSAGES;
}

export function MessageCenterView(_props: MessageCenterViewProps) {
  return <p className="user-panel-hint">暂无消息</p>;
}
