// The four watchlist skins and their picker icons (24-unit outlines).

import type { ReactNode } from "react";

export type SkinId = "default" | "notebook" | "excel" | "python";

const CURRENT_COLOUR = "#FFAA43";
const OTHER_COLOUR = "rgba(255, 255, 255, 0.65)";

function Outline({ active, children }: { active: boolean; children: ReactNode }) {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke={active ? CURRENT_COLOUR : OTHER_COLOUR} strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round">
      {children}
    </svg>
  );
}

export function DefaultSkinIcon({ active }: { active: boolean }) {
  return (
    <Outline active={active}>
      <circle cx={5} cy={6} r={0.9} />
      <circle cx={5} cy={12} r={0.9} />
      <circle cx={5} cy={18} r={0.9} />
      <path d="M9 6 H20 M9 12 H20 M9 18 H20" />
    </Outline>
  );
}

export function NotebookSkinIcon({ active }: { active: boolean }) {
  return (
    <Outline active={active}>
      <path d="M4 6 H17 M4 11 H14 M4 16 H10" />
      <path d="M14.5 19.5 L20 14 L21.5 15.5 L16 21 H14.5 Z" />
    </Outline>
  );
}

export function SpreadsheetSkinIcon({ active }: { active: boolean }) {
  return (
    <Outline active={active}>
      <rect x={3.5} y={3.5} width={17} height={17} rx={1.5} />
      <path d="M9.2 3.5 V20.5 M14.8 3.5 V20.5 M3.5 9.2 H20.5 M3.5 14.8 H20.5" />
    </Outline>
  );
}

export function CodeConsoleSkinIcon({ active }: { active: boolean }) {
  return (
    <Outline active={active}>
      <rect x={3} y={4} width={18} height={16} rx={2} />
      <path d="M7 10 L10 12.5 L7 15 M12.5 15.5 H17" />
    </Outline>
  );
}

export interface SkinOption {
  id: SkinId;
  label: string;
  Icon: (props: { active: boolean }) => ReactNode;
}

export const SKIN_OPTIONS: readonly SkinOption[] = Object.freeze([
  { id: "default", label: "默认列表", Icon: DefaultSkinIcon },
  { id: "notebook", label: "记事本", Icon: NotebookSkinIcon },
  { id: "excel", label: "Excel", Icon: SpreadsheetSkinIcon },
  { id: "python", label: "Python", Icon: CodeConsoleSkinIcon },
]);
