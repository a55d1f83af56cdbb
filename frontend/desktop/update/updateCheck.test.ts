import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../shell/testing/fakeShell";
import { checkForUpdate, classifyUpdateError, installUpdate, trimReleaseNotes } from "./updateCheck";

const offer = (version: string, notes: string | null = null) => ({ version, currentVersion: "1.8.6", notes, pubDate: null });

describe("update check", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => shell.uninstall());

  it.each([
    ["Endpoint answered with a timeout", "NO_ENDPOINT"],
    ["the updater has no endpoint configured (endpoints is empty)", "NO_ENDPOINT"],
    ["invalid Signature: the update archive does not match", "SIGNATURE"],
    ["the update public key (pubkey) is not valid", "SIGNATURE"],
    ["failed to fetch", "NETWORK"],
    ["network error: Couldn't connect to server", "NETWORK"],
    ["", "UNKNOWN"],
    ["the offered version 1.0.0 is not newer", "UNKNOWN"],
  ])("%j classifies as %s", (message, code) => {
    expect(classifyUpdateError(message)).toBe(code);
  });

  it("maps the plugin's answers to the view's phases", async () => {
    shell.on("plugin:updater|check", () => offer("1.9.0", "修复若干问题"));
    expect(await checkForUpdate()).toEqual({ phase: "available", version: "1.9.0", notes: "修复若干问题" });
    shell.on("plugin:updater|check", () => null);
    expect(await checkForUpdate()).toEqual({ phase: "up-to-date" });
    shell.on("plugin:updater|check", () => {
      throw "network error: Connection refused";
    });
    expect(await checkForUpdate()).toEqual({
      phase: "error",
      code: "NETWORK",
      message: "network error: Connection refused",
    });
    shell.uninstall();
    expect(await checkForUpdate()).toEqual({ phase: "up-to-date" });
  });

  function installWith(events: unknown[], version = "1.9.1") {
    shell.on("plugin:updater|check", () => offer(version));
    shell.on("plugin:updater|download_and_install", (args) => {
      for (const event of events) shell.dispatch(args.channel as string, event);
      return { version };
    });
  }

  it("reports progress as a clamped fraction and resolves with the version the fresh check offered", async () => {
    installWith([
      { event: "Started", data: { contentLength: 200 } },
      { event: "Progress", data: { chunkLength: 50 } },
      { event: "Progress", data: { chunkLength: 250 } },
      { event: "Finished", data: {} },
    ]);
    const seen: number[] = [];
    expect(await installUpdate((p) => seen.push(p))).toBe("1.9.1");
    expect(seen).toEqual([0, 0.25, 1, 1]);
  });

  it("stays at 0 without a content length until Finished", async () => {
    installWith([
      { event: "Started", data: { contentLength: null } },
      { event: "Progress", data: { chunkLength: 50 } },
      { event: "Finished", data: {} },
    ]);
    const seen: number[] = [];
    await installUpdate((p) => seen.push(p));
    expect(seen).toEqual([0, 1]);
  });

  it("installs nothing when the fresh check finds no update", async () => {
    shell.on("plugin:updater|check", () => null);
    expect(await installUpdate(() => {})).toBeNull();
    expect(shell.callsOf("plugin:updater|download_and_install")).toEqual([]);
  });
});

describe("trimReleaseNotes", () => {
  it.each([
    [undefined, undefined],
    [null, undefined],
    ["   ", undefined],
    ["本次 release notes 未提供", undefined],
    ["  第一行\n第二行  ", "第一行\n第二行"],
    ["字".repeat(120), "字".repeat(120)],
    ["字".repeat(121), `${"字".repeat(120)}…`],
  ])("%j → %j", (body, expected) => {
    expect(trimReleaseNotes(body)).toBe(expected);
  });
});
