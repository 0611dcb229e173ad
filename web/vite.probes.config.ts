import { defineConfig, mergeConfig } from "vite";
import viteConfig from "./vite.config.ts";

// Pages that the desktop tests and benchmarks serve beside the real page in the real window:
// they import the page's own modules and drive them as the tracker screen does. Built into
// one script file; never part of the shipped page.
export default defineConfig((env) =>
  mergeConfig(viteConfig(env), {
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: "dist-probes",
      emptyOutDir: true,
      lib: {
        entry: "probes/tracking-probe.ts",
        formats: ["iife"],
        name: "TrackingProbe",
        fileName: () => "tracking-probe.js",
      },
    },
  }),
);
