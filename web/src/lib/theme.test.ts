// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { applyTheme, followThemeChanges, readStoredTheme, storeTheme, THEME_KEY } from "./theme";

const root = () => document.documentElement;

function otherWindowWrites(key: string, newValue: string | null) {
  window.dispatchEvent(new StorageEvent("storage", { key, newValue }));
}

describe("theme", () => {
  beforeEach(() => {
    localStorage.clear();
    root().className = "";
    delete root().dataset.theme;
  });

  it.each([
    { value: "dark", dark: true, attr: "dark" },
    { value: "light", dark: false, attr: "light" },
    { value: "Dark", dark: false, attr: "light" },
    { value: "", dark: false, attr: "light" },
    { value: "blue", dark: false, attr: "light" },
  ])("applying $value", ({ value, dark, attr }) => {
    root().classList.add("dark");
    applyTheme(value);
    expect(root().classList.contains("dark")).toBe(dark);
    expect(root().dataset.theme).toBe(attr);
  });

  it("reads light when nothing is stored, else the stored text", () => {
    expect(readStoredTheme()).toBe("light");
    localStorage.setItem(THEME_KEY, "dark");
    expect(readStoredTheme()).toBe("dark");
  });

  it("stores the chosen theme for every window and applies it here at once", () => {
    storeTheme("dark");
    expect([localStorage.getItem(THEME_KEY), root().classList.contains("dark"), root().dataset.theme]).toEqual(["dark", true, "dark"]);
    storeTheme("light");
    expect([localStorage.getItem(THEME_KEY), root().classList.contains("dark")]).toEqual(["light", false]);
  });

  describe("changes from other windows", () => {
    let stop: () => void;
    beforeEach(() => {
      stop = followThemeChanges();
    });
    afterEach(() => stop());

    it("applies light and dark at once", () => {
      otherWindowWrites(THEME_KEY, "dark");
      expect(root().classList.contains("dark")).toBe(true);
      otherWindowWrites(THEME_KEY, "light");
      expect(root().classList.contains("dark")).toBe(false);
      expect(root().dataset.theme).toBe("light");
    });

    it("ignores other values and other keys", () => {
      otherWindowWrites(THEME_KEY, "dark");
      otherWindowWrites(THEME_KEY, "blue");
      otherWindowWrites(THEME_KEY, null);
      otherWindowWrites("other-key", "light");
      expect(root().classList.contains("dark")).toBe(true);
    });

    it("stops following once unsubscribed", () => {
      stop();
      otherWindowWrites(THEME_KEY, "dark");
      expect(root().classList.contains("dark")).toBe(false);
    });
  });
});
