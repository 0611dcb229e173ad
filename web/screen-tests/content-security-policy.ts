import { readFileSync } from "node:fs";

// The shell's policy, built from the same table the program compiles in
// (config/content_security_policy.json), with the same placeholders.
type Table = [directive: string, sources: string[]][];

const TABLE: Table = JSON.parse(readFileSync(new URL("../../config/content_security_policy.json", import.meta.url), "utf8"));

export function contentSecurityPolicy(webBase: string, scriptHashes: string[]): string {
  const host = new URL(webBase).hostname;
  const placeholders: Record<string, string[]> = {
    "{web}": [`https://${host}`],
    "{www}": [`https://www.${host}`],
    "{sub}": [`https://*.${host}`],
    "{script-hashes}": scriptHashes,
  };
  return TABLE.map(([directive, sources]) => {
    const expanded = sources.flatMap((source) => {
      if (!source.startsWith("{")) return [source];
      const values = placeholders[source];
      if (!values) throw new Error(`unknown policy placeholder ${source}`);
      return values;
    });
    return `${directive} ${expanded.join(" ")}`;
  }).join("; ");
}
