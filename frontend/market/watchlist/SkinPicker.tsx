// The popover that picks the watchlist skin.

import "./watchlist.css";
import { useRef } from "react";
import { SKIN_PICKER_TOGGLE_ATTRIBUTE } from "../shellServices";
import { useOutsidePressAndEscape } from "./outsidePress";
import { SKIN_OPTIONS, type SkinId } from "./skinOptions";

export interface SkinPickerProps {
  current: string;
  onChange: (skin: SkinId) => void;
  onClose: () => void;
}

export function SkinPicker({ current, onChange, onClose }: SkinPickerProps) {
  const popover = useRef<HTMLDivElement>(null);
  // The skin button's own click closes the picker; a press on it is not an outside press.
  useOutsidePressAndEscape(popover, onClose, `[${SKIN_PICKER_TOGGLE_ATTRIBUTE}]`);
  return (
    <div className="skin-picker" ref={popover}>
      <div className="skin-picker-title">选择皮肤</div>
      {SKIN_OPTIONS.map(({ id, label, Icon }) => {
        const active = id === current;
        return (
          <button
            key={id}
            type="button"
            aria-label={label}
            className={`skin-picker-item${active ? " active" : ""}`}
            onClick={() => {
              onChange(id);
              onClose();
            }}
          >
            <span className="skin-picker-icon">
              <Icon active={active} />
            </span>
            <span className="skin-picker-label">{label}</span>
            {active && <span className="skin-picker-check">✓</span>}
          </button>
        );
      })}
    </div>
  );
}
