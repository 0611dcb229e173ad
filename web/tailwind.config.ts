import type { Config } from "tailwindcss";

// The named tokens of the page. Every colour token yields bg-/text-/border- classes,
// also with opacity modifiers (bg-primary/10, border-warning/30, ...).
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  // Only the page's own theme class turns `dark:` classes on; the desktop's preference plays no part.
  darkMode: "class",
  theme: {
    extend: {
      colors: {
        primary: "#4f46e5",
        "surface-muted": "#f7f8fb",
        text: "#111827",
        "text-muted": "#6b7280",
        border: "#e6e8ef",
        danger: "#ef4444",
        success: "#16a34a",
        warning: "#f59e0b",
      },
      borderRadius: {
        card: "12px",
        panel: "16px",
      },
      fontSize: {
        small: ["12px", "18px"],
      },
    },
    fontFamily: {
      sans: ["Cairo", '"IBM Plex Sans Arabic"', "Tajawal", "system-ui", "sans-serif"],
    },
    // One key-frame sequence, two constant-speed spinners.
    keyframes: {
      spin: { to: { transform: "rotate(360deg)" } },
    },
    animation: {
      none: "none",
      "spin-tracker": "spin 0.6s linear infinite",
      "spin-loading": "spin 0.7s linear infinite",
    },
  },
  plugins: [],
} satisfies Config;
