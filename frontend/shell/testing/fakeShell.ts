// A fake desktop shell for page tests: installs what the real shell injects
// (`__TAVELUND_SHELL__` and the "tavelund" script message handler) so the real
// bridge runs against scripted command answers.

import type { ShellInfo } from "../../desktop/bridge";

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers one command: return a value to resolve, throw to reject with that value. */
export type FakeCommand = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: FakeCall[];
  /** Sets or replaces the answer of a command; unknown commands resolve with null. */
  on(cmd: string, answer: FakeCommand): void;
  callsOf(cmd: string): FakeCall[];
  /** Delivers a shell event to the page, as the back end does. */
  dispatch(name: string, payload: unknown): void;
  uninstall(): void;
}

interface ShellGlobals {
  __TAVELUND_SHELL__?: Partial<ShellInfo>;
  __TAVELUND_EVENTS__?: { dispatch(name: string, payloadJson: string): void };
  webkit?: unknown;
}

export function installFakeShell(info: Partial<ShellInfo> = {}): FakeShell {
  const globals = globalThis as unknown as ShellGlobals;
  const answers = new Map<string, FakeCommand>();
  const calls: FakeCall[] = [];
  globals.__TAVELUND_SHELL__ = {
    platform: "linux",
    windowLabel: "main",
    accountBaseUrl: "http://127.0.0.1:9/api",
    version: "1.8.6",
    ...info,
  };
  globals.webkit = {
    messageHandlers: {
      tavelund: {
        async postMessage(message: unknown) {
          const { cmd, args } = message as FakeCall;
          calls.push({ cmd, args });
          const answer = answers.get(cmd);
          if (!answer) return { ok: true, value: null };
          try {
            return { ok: true, value: await answer(args) };
          } catch (error) {
            return { ok: false, error };
          }
        },
      },
    },
  };
  return {
    calls,
    on(cmd, answer) {
      answers.set(cmd, answer);
    },
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd);
    },
    dispatch(name, payload) {
      globals.__TAVELUND_EVENTS__?.dispatch(name, JSON.stringify(payload));
    },
    uninstall() {
      delete globals.__TAVELUND_SHELL__;
      delete globals.webkit;
    },
  };
}
