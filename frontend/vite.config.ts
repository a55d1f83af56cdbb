import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import buildSettings from "./build-settings.json" with { type: "json" };

// The embedded font is asked for with the page itself, not once the style
// sheet has been read, so the first frame is already drawn in it.
function preloadFonts(): Plugin {
  return {
    name: "tavelund-preload-fonts",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const fonts = Object.keys(context.bundle ?? {}).filter((file) => file.endsWith(".woff2"));
        return fonts.map((file) => ({
          tag: "link",
          attrs: { rel: "preload", href: `./${file}`, as: "font", type: "font/woff2", crossorigin: "" },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// The page is served from the executable under a private scheme, so every
// asset path is relative and the build is one predictable folder.
export default defineConfig({
  plugins: [react(), preloadFonts()],
  base: "./",
  // Values the page's build fixes (the feedback address, the support host);
  // they are read in app/buildSettings.ts and nowhere else.
  define: {
    __TAVELUND_BUILD_SETTINGS__: JSON.stringify(buildSettings),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    // Views opened later are chunks of their own (app/views.tsx), but the
    // style sheet stays one file read with the page: the cascade keeps its
    // order and an opened view is styled in its first frame.
    cssCodeSplit: false,
    // WebKit preloads modules itself; the polyfill would watch every change
    // of the document for preload links.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    restoreMocks: true,
    passWithNoTests: true,
    setupFiles: ["./testSetup.ts"],
    testTimeout: 30_000,
  },
});
