import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import buildSettings from "./build-settings.json" with { type: "json" };

// The page is served from the executable under a private scheme, so every
// asset path is relative and the build is one predictable folder.
export default defineConfig({
  plugins: [react()],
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
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    restoreMocks: true,
    passWithNoTests: true,
  },
});
