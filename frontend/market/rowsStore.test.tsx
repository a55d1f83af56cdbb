import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { row } from "../app/testing/fakeViews";
import { createRowsStore, useRowsSelection, useStoreRows, useStoreRowsWhile } from "./rowsStore";
import type { WatchlistStock } from "./watchlist";

const first = [row("600519", "贵州茅台"), row("000001", "平安银行")];
const moved = [row("600519", "贵州茅台", { price: 11 }), first[1]];

function counted<T>(use: () => T) {
  let renders = 0;
  const hook = renderHook(() => {
    renders += 1;
    return use();
  });
  return { ...hook, renders: () => renders };
}

describe("the rows store", () => {
  it("renders its readers on a change, a selection only when what it selects changes", () => {
    const store = createRowsStore(first);
    const all = counted(() => useStoreRows(store));
    const other = counted(() => useRowsSelection(store, (rows) => rows.find((r) => r.code === "000001") ?? null));
    const quoted = counted(() => useRowsSelection(store, (rows) => rows.some((r) => r.price !== null)));

    act(() => store.set(moved));
    expect(all.result.current).toBe(moved);
    expect(all.renders()).toBe(2);
    expect(other.result.current).toBe(first[1]);
    expect(other.renders()).toBe(1);
    expect(quoted.renders()).toBe(1);

    act(() => store.set(moved));
    expect(all.renders()).toBe(2);
  });

  it("follows the store only while live, and gives the fallback otherwise", () => {
    const store = createRowsStore(first);
    const fallback: WatchlistStock[] = [first[0]];
    let live = false;
    const view = counted(() => useStoreRowsWhile(store, live, fallback));
    expect(view.result.current).toBe(fallback);

    act(() => store.set(moved));
    expect(view.renders()).toBe(1);

    live = true;
    view.rerender();
    expect(view.result.current).toBe(moved);
    act(() => store.set(first));
    expect(view.result.current).toBe(first);
    expect(view.renders()).toBe(3);
  });
});
