import type { KeyboardEvent, MouseEvent } from "react";
import type { WatchlistStock } from "../watchlist";
import type { WatchlistViewProps } from "./types";

/** Click, keyboard and right-click handlers of one row, the same in every skin. */
export function rowHandlers(stock: WatchlistStock, onClick: ((stock: WatchlistStock) => void) | undefined, onContextMenu: WatchlistViewProps["onContextMenu"]) {
  return {
    ...(onClick
      ? {
          role: "button",
          tabIndex: 0,
          onClick: () => onClick(stock),
          onKeyDown: (event: KeyboardEvent) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              onClick(stock);
            }
          },
        }
      : {}),
    onContextMenu: (event: MouseEvent) => {
      event.preventDefault();
      onContextMenu(event, stock);
    },
  };
}
