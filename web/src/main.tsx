import { QueryClientProvider } from "@tanstack/react-query";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { setArabicDateDefaults } from "./lib/dates";
import { readRestoreMark } from "./lib/page-restore";
import { createQueryClient } from "./lib/query-client";
import { applyTheme, readStoredTheme } from "./lib/theme";
import "./styles/fonts.css";
import "./styles/index.css";

// Before the router reads the address: the mark of a reload after a crash is taken out of it.
readRestoreMark();
// The stored theme is in place before anything is drawn, so a dark window never flashes light.
applyTheme(readStoredTheme());
setArabicDateDefaults();
const queryClient = createQueryClient();

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error("Root element missing");

createRoot(rootElement).render(
  <QueryClientProvider client={queryClient}>
    <AppRoot />
  </QueryClientProvider>,
);
