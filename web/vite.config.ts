import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolvePageConfig } from "./src/lib/page-config.ts";

export default defineConfig(() => ({
  base: "/",
  plugins: [react()],
  define: {
    __VELMOR_PAGE_CONFIG__: JSON.stringify(resolvePageConfig(process.env)),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // One script file: the shell's policy lists exactly one script hash.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
}));
