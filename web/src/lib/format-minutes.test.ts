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

  // Fractions are taken to the nearest whole minute, halves upwards, before hours and minutes.
  it.each([
    { name: "a weekly limit of 4.1 hours", minutes: 4.1 * 60, text: "4س 6د" },
    { name: "9.5 minutes", minutes: 9.5, text: "10د" },
    { name: "9.49 minutes", minutes: 9.49, text: "9د" },
    { name: "59.5 minutes make an hour", minutes: 59.5, text: "1س" },
    { name: "119.6 minutes", minutes: 119.6, text: "2س" },
    { name: "125.4 minutes", minutes: 125.4, text: "2س 5د" },
    { name: "a fraction below one minute", minutes: 0.3, text: "0د" },
    { name: "a half minute", minutes: 0.5, text: "1د" },
    { name: "-5.5 minutes, halves upwards", minutes: -5.5, text: "-5د" },
    { name: "floating-point noise above a whole number", minutes: 0.1 * 3 * 100, text: "30د" },
  ])("$name reads $text", ({ minutes, text }) => {
    expect(formatMinutes(minutes)).toBe(text);
  });
});
