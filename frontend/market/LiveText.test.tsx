import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LiveText } from "./LiveText";

afterEach(cleanup);

describe("LiveText", () => {
  it("shows its text and puts a new text node in place of the old one when it changes", () => {
    const { container, rerender } = render(<LiveText className="stock-price up" text="1828.32" />);
    const element = container.querySelector(".stock-price")!;
    expect(element.textContent).toBe("1828.32");
    const first = element.firstChild;

    rerender(<LiveText className="stock-price up" text="1828.32" />);
    expect(element.firstChild).toBe(first);

    rerender(<LiveText className="stock-price down" text="1828.23" />);
    expect(element.textContent).toBe("1828.23");
    expect(element.className).toBe("stock-price down");
    expect(element.childNodes).toHaveLength(1);
    expect(element.firstChild).not.toBe(first);
  });
});
