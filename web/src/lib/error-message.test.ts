import { describe, expect, it } from "vitest";
import { errorMessage } from "./error-message";

describe("errorMessage", () => {
  const cases: { name: string; failure: unknown; expected: string }[] = [
    { name: "an error object shows its message", failure: new Error("Load failed"), expected: "Load failed" },
    { name: "an error without a message shows the fallback", failure: new Error(""), expected: "بديل" },
    { name: "a native refusal (a plain text) shows the fallback", failure: "io error: gone", expected: "بديل" },
    { name: "nothing at all shows the fallback", failure: undefined, expected: "بديل" },
  ];
  it.each(cases)("$name", ({ failure, expected }) => {
    expect(errorMessage(failure, "بديل")).toBe(expected);
  });
});
