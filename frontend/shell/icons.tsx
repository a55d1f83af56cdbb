// The page's icon set as inline drawings. Drawn icons are hidden from
// assistive technology and paint with the current text colour; the three
// image icons are undraggable images with empty alt text.

import type { MouseEventHandler, ReactNode } from "react";

export interface IconProps {
  size?: number;
  className?: string;
  onClick?: MouseEventHandler<SVGSVGElement>;
}

export interface ImageIconProps {
  size?: number;
  className?: string;
}

export interface ClickableImageIconProps extends ImageIconProps {
  onClick?: MouseEventHandler<HTMLImageElement>;
}

// Mask ids are shared by every instance on the page: each instance defines
// the same mask, so any one of them serves.
export const ALERT_FILL_MASK_ID = "qvx-alert-fill-mask";
export const MARKET_FILL_MASK_ID = "qvx-market-fill-mask";
export const USER_FILL_MASK_ID = "qvx-user-fill-mask";

const GLYPH = "#abb5bf";

interface SvgIconProps extends IconProps {
  box: number;
  defaultSize: number;
  children: ReactNode;
  color?: string;
}

function SvgIcon({ box, size, defaultSize, className, onClick, children, color }: SvgIconProps) {
  const px = size ?? defaultSize;
  return (
    <svg
      width={px}
      height={px}
      viewBox={`0 0 ${box} ${box}`}
      className={className}
      onClick={onClick}
      aria-hidden="true"
      focusable="false"
      style={color ? { color } : undefined}
    >
      {children}
    </svg>
  );
}

const outline20 = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.4,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
};

const stroke256 = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 16,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
};

function svgDataUri(box: number, body: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${box}" height="${box}" viewBox="0 0 ${box} ${box}">${body}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

const SEARCH_IMAGE = svgDataUri(
  36,
  `<g fill="none" stroke="${GLYPH}" stroke-width="3" stroke-linecap="round"><circle cx="16" cy="16" r="9"/><path d="M23 23 L30 30"/></g>`,
);

const PRICE_ALERT_IMAGE = svgDataUri(
  60,
  `<g fill="none" stroke="${GLYPH}" stroke-width="3.6" stroke-linecap="round" stroke-linejoin="round">` +
    `<path d="M15 42 V27 A15 15 0 0 1 45 27 V42"/><path d="M10.5 42 H49.5"/><path d="M25.5 49.5 H34.5"/>` +
    `<path d="M24 22.5 H36 L24 34.5 H36"/></g>`,
);

const DELETE_IMAGE = svgDataUri(
  60,
  `<g fill="none" stroke="${GLYPH}" stroke-width="3.6" stroke-linecap="round" stroke-linejoin="round">` +
    `<path d="M13 18 H47"/><path d="M24 18 V13 H36 V18"/><path d="M18 18 L20.5 48 H39.5 L42 18"/>` +
    `<path d="M26.5 26 V40"/><path d="M33.5 26 V40"/></g>`,
);

interface ImageIconInnerProps extends ClickableImageIconProps {
  src: string;
  defaultSize: number;
}

function ImageIcon({ src, size, defaultSize, className, onClick }: ImageIconInnerProps) {
  const px = size ?? defaultSize;
  const classes = className ? `icon-image ${className}` : "icon-image";
  return (
    <img
      src={src}
      width={px}
      height={px}
      alt=""
      draggable={false}
      className={classes}
      onClick={onClick}
      onDragStart={(event) => event.preventDefault()}
    />
  );
}

export function SearchIcon({ size, className, onClick }: ClickableImageIconProps) {
  return <ImageIcon src={SEARCH_IMAGE} defaultSize={12} size={size} className={className} onClick={onClick} />;
}

export function PriceAlertIcon({ size, className }: ImageIconProps) {
  return <ImageIcon src={PRICE_ALERT_IMAGE} defaultSize={20} size={size} className={className} />;
}

export function DeleteIcon({ size, className }: ImageIconProps) {
  return <ImageIcon src={DELETE_IMAGE} defaultSize={20} size={size} className={className} />;
}

export function SkinIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <path
        {...outline20}
        d="M7 3.5 L3 5.6 L4.6 9 L6.1 8.3 V16.5 H13.9 V8.3 L15.4 9 L17 5.6 L13 3.5 C12.5 4.8 11.4 5.5 10 5.5 C8.6 5.5 7.5 4.8 7 3.5 Z"
      />
    </SvgIcon>
  );
}

const SPARKLE = "M10 2.5 C10.6 6.6 13.4 9.4 17.5 10 C13.4 10.6 10.6 13.4 10 17.5 C9.4 13.4 6.6 10.6 2.5 10 C6.6 9.4 9.4 6.6 10 2.5 Z";

export function AskAiIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <path {...outline20} d={SPARKLE} />
    </SvgIcon>
  );
}

export function AiIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <path {...outline20} d={SPARKLE} />
    </SvgIcon>
  );
}

export function AiActiveIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <path d={SPARKLE} fill="currentColor" stroke="currentColor" strokeWidth={0.8} strokeLinejoin="round" />
    </SvgIcon>
  );
}

const BELL = "M5 14 V9.5 A5 5 0 0 1 15 9.5 V14 Z";
const BELL_Z = "M8 7.8 H12 L8 11.8 H12";

export function AlertsIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <path {...outline20} d={BELL} />
      <path {...outline20} d={BELL_Z} />
      <path {...outline20} d="M3.5 14 H16.5" />
      <path {...outline20} d="M8.5 16.5 H11.5" />
    </SvgIcon>
  );
}

export function AlertsActiveIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <defs>
        <mask id={ALERT_FILL_MASK_ID} maskUnits="userSpaceOnUse" x="0" y="0" width="20" height="20">
          <rect x="0" y="0" width="20" height="20" fill="#fff" />
          <path d={BELL_Z} fill="none" stroke="#000" strokeWidth={1.4} strokeLinecap="round" strokeLinejoin="round" />
        </mask>
      </defs>
      <path d={BELL} fill="currentColor" stroke="currentColor" strokeWidth={1.4} strokeLinejoin="round" mask={`url(#${ALERT_FILL_MASK_ID})`} />
      <path {...outline20} d="M3.5 14 H16.5" />
      <path {...outline20} d="M8.5 16.5 H11.5" />
    </SvgIcon>
  );
}

const ZIGZAG = "M7.6 12.2 L9.3 10.3 L10.7 11.6 L12.4 8.8";

export function MarketIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <rect {...outline20} x="5.5" y="5.5" width="9" height="9" rx="2.5" />
      <path {...outline20} d={ZIGZAG} />
    </SvgIcon>
  );
}

export function MarketActiveIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <defs>
        <mask id={MARKET_FILL_MASK_ID} maskUnits="userSpaceOnUse" x="0" y="0" width="20" height="20">
          <rect x="0" y="0" width="20" height="20" fill="#fff" />
          <path d={ZIGZAG} fill="none" stroke="#000" strokeWidth={1.2} strokeLinecap="round" strokeLinejoin="round" />
        </mask>
      </defs>
      <rect x="5" y="5" width="10" height="10" rx="3" fill="currentColor" mask={`url(#${MARKET_FILL_MASK_ID})`} />
    </SvgIcon>
  );
}

export function OpacityIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <circle {...outline20} cx="10" cy="10" r="5" />
      <path {...outline20} d="M10 5 V15" />
    </SvgIcon>
  );
}

const CAT_HEAD =
  "M4.2 8.6 L4.6 3.6 L8.1 6.1 C9.3 5.7 10.7 5.7 11.9 6.1 L15.4 3.6 L15.8 8.6 C16.6 9.7 17 10.8 17 12 C17 15 14 17 10 17 C6 17 3 15 3 12 C3 10.8 3.4 9.7 4.2 8.6 Z";
const CAT_EYES = "M7.4 10.9 V12.1 M12.6 10.9 V12.1";
const CAT_MOUTH = "M8.6 13.7 Q9.3 14.6 10 13.7 Q10.7 14.6 11.4 13.7";

export function UserIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} {...props}>
      <path {...outline20} d={CAT_HEAD} />
      <path {...outline20} d={CAT_EYES} />
      <path {...outline20} d={CAT_MOUTH} />
    </SvgIcon>
  );
}

const USER_ACTIVE_COLOR = "#E4E9EE";

/** Always drawn in #E4E9EE, whatever the surrounding text colour. */
export function UserActiveIcon(props: IconProps) {
  return (
    <SvgIcon box={20} defaultSize={20} color={USER_ACTIVE_COLOR} {...props}>
      <defs>
        <mask id={USER_FILL_MASK_ID} maskUnits="userSpaceOnUse" x="0" y="0" width="20" height="20">
          <rect x="0" y="0" width="20" height="20" fill="#fff" />
          <path d={CAT_EYES} fill="none" stroke="#000" strokeWidth={1.4} strokeLinecap="round" />
          <path d={CAT_MOUTH} fill="none" stroke="#000" strokeWidth={1.2} strokeLinecap="round" />
        </mask>
      </defs>
      <path
        d={CAT_HEAD}
        fill={USER_ACTIVE_COLOR}
        stroke={USER_ACTIVE_COLOR}
        strokeWidth={1}
        strokeLinejoin="round"
        mask={`url(#${USER_FILL_MASK_ID})`}
      />
    </SvgIcon>
  );
}

export function PinIcon(props: IconProps) {
  return (
    <SvgIcon box={24} defaultSize={16} {...props}>
      <g fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round">
        <path d="M9 3.5 H15 L14 9 L17.5 12.5 V14.2 H6.5 V12.5 L10 9 Z" />
        <path d="M12 14.2 V20.5" />
      </g>
    </SvgIcon>
  );
}

export function CaretDownIcon(props: IconProps) {
  return (
    <SvgIcon box={256} defaultSize={20} {...props}>
      <path {...stroke256} d="M56 100 L128 172 L200 100" />
    </SvgIcon>
  );
}

export function BackIcon(props: IconProps) {
  return (
    <SvgIcon box={256} defaultSize={20} {...props}>
      <path {...stroke256} d="M156 56 L84 128 L156 200" />
    </SvgIcon>
  );
}

export function ChevronRightIcon(props: IconProps) {
  return (
    <SvgIcon box={256} defaultSize={20} {...props}>
      <path {...stroke256} d="M100 56 L172 128 L100 200" />
    </SvgIcon>
  );
}

export function SendIcon(props: IconProps) {
  return (
    <SvgIcon box={256} defaultSize={20} {...props}>
      <path {...stroke256} d="M128 216 V44 M60 112 L128 44 L196 112" />
    </SvgIcon>
  );
}

export function CopyIcon(props: IconProps) {
  return (
    <SvgIcon box={256} defaultSize={20} {...props}>
      <rect {...stroke256} x="88" y="88" width="128" height="128" rx="12" />
      <path {...stroke256} d="M168 88 V52 A12 12 0 0 0 156 40 H52 A12 12 0 0 0 40 52 V156 A12 12 0 0 0 52 168 H88" />
    </SvgIcon>
  );
}

export function CopiedIcon(props: IconProps) {
  return (
    <SvgIcon box={256} defaultSize={20} {...props}>
      <path {...stroke256} d="M44 136 L104 196 L212 72" />
    </SvgIcon>
  );
}
