// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { readRestoreMark, takeCrashRestore } from "./page-restore";

describe("the mark of a reload after a crash", () => {
  const cases = [
    { name: "the shell's reload after a crash", url: "/index.html?restored=crash#/tracker?contractId=5", crash: true, after: "/index.html#/tracker?contractId=5" },
    { name: "other query keys stay", url: "/index.html?x=1&restored=crash#/tracker", crash: true, after: "/index.html?x=1#/tracker" },
    { name: "a start of the program", url: "/index.html#/tracker", crash: false, after: "/index.html#/tracker" },
    { name: "a mark of another kind is no crash, and goes too", url: "/index.html?restored=other#/tracker", crash: false, after: "/index.html#/tracker" },
  ];
  it.each(cases)("$name", ({ url, crash, after }) => {
    window.history.replaceState(null, "", url);
    expect(readRestoreMark()).toBe(crash);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(after);
    // Only the first tracker screen of the page copy goes on with what the crashed one ran.
    expect([takeCrashRestore(), takeCrashRestore()]).toEqual([crash, false]);
    // A reload by the user reads the address as it now stands.
    expect(readRestoreMark()).toBe(false);
  });
});
