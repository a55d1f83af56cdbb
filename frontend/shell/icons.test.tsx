import { cleanup, fireEvent, render } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as Icons from "./icons";
import type { IconProps } from "./icons";

afterEach(cleanup);

const drawn: Array<[string, ComponentType<IconProps>, number, string]> = [
  ["SkinIcon", Icons.SkinIcon, 20, "0 0 20 20"],
  ["AskAiIcon", Icons.AskAiIcon, 20, "0 0 20 20"],
  ["AlertsIcon", Icons.AlertsIcon, 20, "0 0 20 20"],
  ["AlertsActiveIcon", Icons.AlertsActiveIcon, 20, "0 0 20 20"],
  ["PinIcon", Icons.PinIcon, 16, "0 0 24 24"],
  ["OpacityIcon", Icons.OpacityIcon, 20, "0 0 20 20"],
  ["CaretDownIcon", Icons.CaretDownIcon, 20, "0 0 256 256"],
  ["BackIcon", Icons.BackIcon, 20, "0 0 256 256"],
  ["ChevronRightIcon", Icons.ChevronRightIcon, 20, "0 0 256 256"],
  ["MarketIcon", Icons.MarketIcon, 20, "0 0 20 20"],
  ["MarketActiveIcon", Icons.MarketActiveIcon, 20, "0 0 20 20"],
  ["AiIcon", Icons.AiIcon, 20, "0 0 20 20"],
  ["AiActiveIcon", Icons.AiActiveIcon, 20, "0 0 20 20"],
  ["UserIcon", Icons.UserIcon, 20, "0 0 20 20"],
  ["UserActiveIcon", Icons.UserActiveIcon, 20, "0 0 20 20"],
  ["SendIcon", Icons.SendIcon, 20, "0 0 256 256"],
  ["CopyIcon", Icons.CopyIcon, 20, "0 0 256 256"],
  ["CopiedIcon", Icons.CopiedIcon, 20, "0 0 256 256"],
];

describe("drawn icons", () => {
  it.each(drawn)("%s is hidden from assistive technology, sized and clickable", (_name, Icon, size, viewBox) => {
    const onClick = vi.fn();
    const { container, rerender } = render(<Icon className="x" onClick={onClick} />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("width")).toBe(String(size));
    expect(svg.getAttribute("viewBox")).toBe(viewBox);
    expect(svg.getAttribute("class")).toBe("x");
    fireEvent.click(svg);
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(<Icon size={15} />);
    expect(container.querySelector("svg")!.getAttribute("height")).toBe("15");
  });

  it("the filled icons cut out through the shared mask ids", () => {
    const { container } = render(
      <>
        <Icons.AlertsActiveIcon />
        <Icons.MarketActiveIcon />
      </>,
    );
    expect(container.querySelector("mask#qvx-alert-fill-mask")).not.toBeNull();
    expect(container.querySelector("mask#qvx-market-fill-mask")).not.toBeNull();
    expect(container.querySelector('[mask="url(#qvx-market-fill-mask)"]')).not.toBeNull();
  });

  it("UserActiveIcon stays #E4E9EE inside an accent-coloured element", () => {
    const { container } = render(
      <span style={{ color: "#FFAA43" }}>
        <Icons.UserActiveIcon />
      </span>,
    );
    const head = container.querySelector("path[mask]")!;
    expect(head.getAttribute("fill")).toBe("#E4E9EE");
    expect(container.querySelector("svg")!.style.color).toMatch(/#E4E9EE|rgb\(228, 233, 238\)/i);
  });
});

describe("image icons", () => {
  it.each<[string, ComponentType<{ size?: number; className?: string }>, number]>([
    ["SearchIcon", Icons.SearchIcon, 12],
    ["PriceAlertIcon", Icons.PriceAlertIcon, 20],
    ["DeleteIcon", Icons.DeleteIcon, 20],
  ])("%s is an undraggable image with empty alt text", (_name, Icon, size) => {
    const { container } = render(<Icon className="menu-icon" />);
    const img = container.querySelector("img")!;
    expect(img.getAttribute("alt")).toBe("");
    expect(img.getAttribute("draggable")).toBe("false");
    expect(img.getAttribute("width")).toBe(String(size));
    expect(img.className).toContain("menu-icon");
    expect(decodeURIComponent(img.getAttribute("src")!)).toContain("#abb5bf");
  });

  it("SearchIcon takes a click handler", () => {
    const onClick = vi.fn();
    const { container } = render(<Icons.SearchIcon size={14} onClick={onClick} />);
    fireEvent.click(container.querySelector("img")!);
    expect(onClick).toHaveBeenCalled();
  });
});
