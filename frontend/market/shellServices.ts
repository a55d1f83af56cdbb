// The one place where the market modules meet the page shell: the event bus,
// the feature-flag registry, the source-priority parser and the trace id.
// The market code depends only on the small interfaces below, so tests can
// hand in their own bus and flags.

import { appEventBus as shellBus } from "../shell/eventBus";
import {
  REMOTE_CONFIG_KEYS,
  featureFlagRegistry as shellFlags,
  parseQuoteSourcePriority as parsePriority,
} from "../shell/featureFlags";
import { getTraceId as shellTraceId } from "../shell/telemetry";

export interface MarketBus {
  publish(topic: string, payload: unknown): void;
}

export type FlagValue = boolean | number | string | object;

export interface FlagReader {
  isEnabled(key: string, defaultValue?: boolean): boolean;
  getValue<T extends FlagValue>(key: string, defaultValue: T): T;
}

export const appEventBus: MarketBus = shellBus as MarketBus;

export const featureFlagRegistry: FlagReader = shellFlags;

export function parseQuoteSourcePriority(value: unknown): readonly string[] {
  return parsePriority(value);
}

export function getTraceId(): string | undefined {
  return shellTraceId();
}

/** Marks an element whose press-and-drag moves the window. */
export const DRAG_REGION_ATTRIBUTE = "data-tavelund-drag-region";

/** Marks the shell's button that opens and closes the skin picker. */
export const SKIN_PICKER_TOGGLE_ATTRIBUTE = "data-skin-picker-toggle";

export const HK_US_QUOTES_FLAG = REMOTE_CONFIG_KEYS.FEATURES_HK_US_QUOTES_ENABLED;
export const QUOTE_SOURCE_PRIORITY_KEY = REMOTE_CONFIG_KEYS.QUOTE_SOURCE_PRIORITY;
