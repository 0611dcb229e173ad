import { AboutScreen } from "../features/about/components/AboutScreen";
import { ContractsScreen } from "../features/contracts/components/ContractsScreen";
import { DiaryScreen } from "../features/diary/components/DiaryScreen";
import { SettingsScreen } from "../features/settings/components/SettingsScreen";
import { TrackerScreen } from "../features/tracker/components/TrackerScreen";
import { Navigate, type Route } from "../lib/hash-router";
import { AuthGate, SessionGuard } from "./guards";

// Routes live after "#". Every redirect replaces the current history entry.
export const appRoutes: readonly Route[] = [
  { path: "/auth", element: <AuthGate /> },
  { path: "/contracts", element: <SessionGuard><ContractsScreen /></SessionGuard> },
  { path: "/tracker", element: <SessionGuard><TrackerScreen /></SessionGuard> },
  { path: "/diary", element: <SessionGuard><DiaryScreen /></SessionGuard> },
  { path: "/settings", element: <SessionGuard><SettingsScreen /></SessionGuard> },
  { path: "/about", element: <SessionGuard><AboutScreen /></SessionGuard> },
  { path: "*", element: <Navigate to="/tracker" replace /> },
];
