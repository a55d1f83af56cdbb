import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { submitsOnEnter } from "./composition";
import { DigitsInput } from "./DigitsInput";

afterEach(cleanup);

// Every component of the page, as text, by its path from the page's root ("../account/PhoneFields.tsx").
const PAGE_SOURCES = import.meta.glob<string>(["../**/*.tsx", "!../**/*.test.tsx", "!../**/node_modules/**"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("DigitsInput", () => {
  function Field() {
    const [value, setValue] = useState("");
    return <DigitsInput aria-label="码" inputMode="numeric" value={value} keep={(t) => t.replace(/\D/g, "")} onValue={setValue} />;
  }

  it("is a field the engine reports to the input method as one for digits, and keeps what `keep` keeps", () => {
    render(<Field />);
    const field = screen.getByLabelText("码") as HTMLInputElement;
    // The input method learns a field's purpose from its type, never from inputmode.
    expect(field.type).toBe("tel");
    expect(field.getAttribute("inputmode")).toBe("numeric");
    fireEvent.change(field, { target: { value: "m123" } });
    expect(field.value).toBe("123");
  });

  it("is the only way the page asks for digits: no other field names an inputmode or type number", () => {
    const files = Object.keys(PAGE_SOURCES);
    expect(files).toContain("../account/PhoneFields.tsx");
    const offenders: string[] = [];
    for (const file of files) {
      if (file === "./DigitsInput.tsx") continue;
      const text = PAGE_SOURCES[file];
      for (const match of text.matchAll(/\binputMode=|type="number"/g)) {
        // The element the attribute belongs to: the last tag opened before it.
        const tag = [...text.slice(0, match.index).matchAll(/<([A-Za-z][\w.]*)/g)].pop()?.[1];
        if (tag !== "DigitsInput") offenders.push(`${file}: <${tag}> ${match[0]}`);
      }
    }
    expect(offenders).toEqual([]);
  });
});

describe("submitsOnEnter", () => {
  it("takes Enter, but not the Enter that ends a composition", () => {
    const cases: Array<[string, KeyboardEventInit & { keyCode?: number }, boolean]> = [
      ["Enter", {}, true],
      ["Enter", { isComposing: true }, false],
      ["Enter", { keyCode: 229 }, false],
      ["Enter", { keyCode: 13 }, true],
      ["a", {}, false],
    ];
    for (const [key, init, expected] of cases) {
      const { keyCode, ...rest } = init;
      const nativeEvent = new KeyboardEvent("keydown", { key, ...rest });
      if (keyCode !== undefined) Object.defineProperty(nativeEvent, "keyCode", { value: keyCode });
      expect(submitsOnEnter({ key, nativeEvent }), `${key} ${JSON.stringify(init)}`).toBe(expected);
    }
  });
});
