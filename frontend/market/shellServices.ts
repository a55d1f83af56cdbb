// The one place where the market modules meet the page shell: the event bus,
// the feature-flag registry, the source-priority parser and the trace id.
// Everything else in frontend/market/ takes these from here, so the shell's
// instances can be swapped in without touching the market code.
//
// Until the shell's modules are available these are minimal stand-ins with
// the same surface: a bus that delivers nothing, a registry that always
// answers its defaults, and no trace id.

export interface MarketBus {
  publish(topic: string, payload: unknown): void;
}

export type FlagValue = boolean | number | string | object;

export interface FlagReader {
  isEnabled(key: string, defaultValue?: boolean): boolean;
  getValue<T extends FlagValue>(key: string, defaultValue: T): T;
}

export const appEventBus: MarketBus = {
  publish() {},
};

export const featureFlagRegistry: FlagReader = {
  isEnabled(_key: string, defaultValue = false) {
    return defaultValue;
  },
  getValue<T extends FlagValue>(_key: string, defaultValue: T): T {
    return defaultValue;
  },
};

export function parseQuoteSourcePriority(value: unknown): readonly string[] {
  if (!Array.isArray(value)) {
    throw new Error(`[remote-config] key "quote.sourcePriority" parse failed: expected array, got ${typeof value === "object" ? "object" : typeof value}`);
  }
  value.forEach((item, index) => {
    if (typeof item !== "string" || item.length === 0) {
      throw new Error(`[remote-config] key "quote.sourcePriority" parse failed: element at index ${index} must be a non-empty string`);
    }
  });
  return Object.freeze([...value]) as readonly string[];
}

export function getTraceId(): string | undefined {
  return undefined;
}

/** Marks an element whose press-and-drag moves the window. */
export const DRAG_REGION_ATTRIBUTE = "data-tavelund-drag-region";

export const HK_US_QUOTES_FLAG = "features.hkUsQuotes.enabled";
export const QUOTE_SOURCE_PRIORITY_KEY = "quote.sourcePriority";
