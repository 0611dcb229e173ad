import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolvePageConfig } from "./src/lib/page-config.ts";

export default defineConfig(() => {
  const page = resolvePageConfig(process.env);
  return {
    base: "/",
    // The native build points Vite's own files (its cache, its run lock) into the build
    // tree, so that a read-only source tree builds; by default they go to node_modules.
    cacheDir: process.env.VELMOR_VITE_CACHE_DIR || undefined,
    plugins: [react()],
    define: {
      __VELMOR_WEB_BASE__: JSON.stringify(page.webBase),
      __VELMOR_API_BASE__: JSON.stringify(page.apiBase),
      __VELMOR_OAUTH_CLIENT_ID__: JSON.stringify(page.oauthClientId),
      __VELMOR_OAUTH_SCOPE__: JSON.stringify(page.oauthScope),
    },
    build: {
      outDir: "dist",
      emptyOutDir: true,
      target: "es2022",
      // One script file and no helper code of its own: the shell's policy lists exactly
      // one script hash, that of this file.
      modulePreload: { polyfill: false },
      rolldownOptions: {
        output: {
          codeSplitting: false,
          // The engine keeps a script's source for as long as the page lives, and one
          // character above ASCII makes it keep all of it at two bytes a character: the
          // page's Arabic texts go out as escapes instead.
          charset: "ascii" as const,
        },
      },
    },
  };
});
