import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { useBackgroundDrag } from "./backgroundDrag";

describe("useBackgroundDrag", () => {
  let shell: FakeShell;
  let region: HTMLElement;
  let button: HTMLElement;
  const sent = () => shell.callsOf("set_background_drag").map((c) => c.args.enabled);
  const move = (target: EventTarget, x = 100, y = 100) =>
    target.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: x, clientY: y }));

  beforeEach(() => {
    shell = installFakeShell({ platform: "linux" });
    document.body.innerHTML = `
      <header data-tavelund-drag-region><span id="title">Tavelund</span><button id="b"><i id="icon"></i></button>
        <div id="row" data-stock-reorder-row><span id="cell"></span></div></header>
      <main id="plain"></main>`;
    region = document.getElementById("title")!;
    button = document.getElementById("icon")!;
    Object.assign(window, { innerWidth: 400, innerHeight: 300 });
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
    document.documentElement.removeAttribute("data-stock-reordering");
  });

  it("starts off, and sends only changes: on in a region, off over a button, on again", () => {
    renderHook(() => useBackgroundDrag());
    move(region);
    move(region, 120, 110);
    move(button);
    move(document.getElementById("cell")!);
    move(region);
    move(document.getElementById("plain")!);
    expect(sent()).toEqual([false, true, false, true, false]);
  });

  it.each([
    [10, 100, false],
    [11, 100, true],
    [389, 100, true],
    [390, 100, false],
    [100, 10, false],
    [100, 290, false],
  ])("at (%d, %d) near the edges dragging is on: %s", (x, y, on) => {
    renderHook(() => useBackgroundDrag());
    move(region, x, y);
    expect(sent()).toEqual(on ? [false, true] : [false]);
  });

  it("stays off while a watchlist row is being reordered and ignores non-element targets", () => {
    renderHook(() => useBackgroundDrag());
    document.documentElement.setAttribute("data-stock-reordering", "true");
    move(region);
    move(document);
    expect(sent()).toEqual([false]);
  });

  it("gives the window its drag back at unmount", () => {
    const { unmount } = renderHook(() => useBackgroundDrag());
    unmount();
    move(region);
    expect(sent()).toEqual([false, true]);
  });

  it("invokes nothing on Windows or in a browser", () => {
    shell.uninstall();
    shell = installFakeShell({ platform: "windows" });
    renderHook(() => useBackgroundDrag());
    move(region);
    shell.uninstall();
    renderHook(() => useBackgroundDrag());
    move(region);
    expect(shell.calls).toEqual([]);
  });
});
