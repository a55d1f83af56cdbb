import { describe, expect, it } from "vitest";
import { sameValue } from "./sameValue";

describe("sameValue", () => {
  it.each([
    ["equal scalars", 1, 1, true],
    ["NaN and NaN", Number.NaN, Number.NaN, true],
    ["0 and -0", 0, -0, false],
    ["text and number", "1", 1, false],
    ["null and an object", null, {}, false],
    ["nested objects alike", { a: 1, b: { c: [1, 2, { d: "x" }] } }, { b: { c: [1, 2, { d: "x" }] }, a: 1 }, true],
    ["a nested value differs", { a: 1, b: { c: [1, 2, 3] } }, { a: 1, b: { c: [1, 2, 4] } }, false],
    ["one key more", { a: 1 }, { a: 1, b: 2 }, false],
    ["one key fewer", { a: 1, b: 2 }, { a: 1 }, false],
    ["same count, other keys", { a: 1 }, { b: 1 }, false],
    ["arrays of other lengths", [1, 2], [1, 2, 3], false],
    ["an array and an object with its indices", [1], { 0: 1 }, false],
    ["frozen and plain copies", Object.freeze({ a: Object.freeze([1]) }), { a: [1] }, true],
  ])("%s", (_label, a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
    expect(sameValue(b, a)).toBe(same);
  });
});
