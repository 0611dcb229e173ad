import { describe, expect, it } from "vitest";
import { formatMinutes } from "./format-minutes";

describe("formatMinutes", () => {
  it.each([
    { minutes: 0, text: "0د" },
    { minutes: 45, text: "45د" },
    { minutes: 59, text: "59د" },
    { minutes: 60, text: "1س" },
    { minutes: 61, text: "1س 1د" },
    { minutes: 125, text: "2س 5د" },
    { minutes: 2400, text: "40س" },
    // Below zero the hours round down and the remainder keeps the sign, so no hours show.
    { minutes: -5, text: "-5د" },
  ])("$minutes minutes read $text", ({ minutes, text }) => {
    expect(formatMinutes(minutes)).toBe(text);
  });
});
