import { QueryClientProvider } from "@tanstack/react-query";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { setArabicDateDefaults } from "./lib/dates";
import { createQueryClient } from "./lib/query-client";
import "./styles/fonts.css";
import "./styles/index.css";

setArabicDateDefaults();
const queryClient = createQueryClient();

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error("Root element missing");

createRoot(rootElement).render(
  <QueryClientProvider client={queryClient}>
    <AppRoot />
  </QueryClientProvider>,
);
