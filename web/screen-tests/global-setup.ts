import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TestProject } from "vitest/node";

// The screen tests build the page themselves, with settings of their own, so that what
// they expect does not depend on how dist/ was last built.
export const SCREEN_BUILD_ENV = {
  VELMOR_WEB_BASE: "https://velmor.test/",
  VELMOR_API_BASE: "",
  VELMOR_OAUTH_CLIENT_ID: "  screen-test-client ",
  VELMOR_OAUTH_SCOPE: "",
};

export default function setup(project: TestProject) {
  const outDir = mkdtempSync(join(tmpdir(), "velmor-page-"));
  execFileSync(process.execPath, ["node_modules/vite/bin/vite.js", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"], {
    env: { ...process.env, ...SCREEN_BUILD_ENV },
    stdio: "inherit",
  });
  project.provide("pageDir", outDir);
  return () => rmSync(outDir, { recursive: true, force: true });
}

declare module "vitest" {
  export interface ProvidedContext {
    pageDir: string;
  }
}
