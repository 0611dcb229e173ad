// The theme is one web-storage entry shared by every window of the program.
export const THEME_KEY = "velmor-theme";

export type Theme = "light" | "dark";

export function readStoredTheme(): string {
  try {
    return window.localStorage.getItem(THEME_KEY) ?? "light";
  } catch {
    // Web storage unavailable: the page still works, in the light theme.
    return "light";
  }
}

export function applyTheme(value: string, root: HTMLElement = document.documentElement): void {
  const dark = value === "dark";
  root.dataset.theme = dark ? "dark" : "light";
  root.classList.toggle("dark", dark);
}

// Follows theme changes that other windows write to web storage. Returns the unsubscriber.
export function followThemeChanges(target: Window = window): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key !== THEME_KEY) return;
    if (event.newValue === "light" || event.newValue === "dark") applyTheme(event.newValue);
  };
  target.addEventListener("storage", onStorage);
  return () => target.removeEventListener("storage", onStorage);
}

// The one writer of the theme: stores it for every window (the others follow through the
// storage event) and applies it to this one at once.
export function storeTheme(theme: Theme): void {
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch (error) {
    console.warn("theme not stored", error);
  }
  applyTheme(theme);
}
