import { defineConfig } from "vitest/config";

// Screen tests drive the built page (dist/) in headless Chromium.
export default defineConfig({
  test: {
    include: ["screen-tests/**/*.test.ts"],
    environment: "node",
    globalSetup: ["screen-tests/global-setup.ts"],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
    // A loaded machine draws slowly; a poll gives the page time before it counts as failed.
    expect: { poll: { timeout: 10_000, interval: 100 } },
  },
});
