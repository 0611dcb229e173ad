import { createHashRouter, Navigate } from "react-router";
import { AboutScreen } from "../features/about/components/AboutScreen";
import { ContractsScreen } from "../features/contracts/components/ContractsScreen";
import { DiaryScreen } from "../features/diary/components/DiaryScreen";
import { SettingsScreen } from "../features/settings/components/SettingsScreen";
import { TrackerScreen } from "../features/tracker/components/TrackerScreen";
import { AuthGate, SessionGuard } from "./guards";

// Routes live after "#". Every redirect replaces the current history entry.
export function createAppRouter() {
  return createHashRouter([
    { path: "/auth", caseSensitive: true, element: <AuthGate /> },
    { path: "/contracts", caseSensitive: true, element: <SessionGuard><ContractsScreen /></SessionGuard> },
    { path: "/tracker", caseSensitive: true, element: <SessionGuard><TrackerScreen /></SessionGuard> },
    { path: "/diary", caseSensitive: true, element: <SessionGuard><DiaryScreen /></SessionGuard> },
    { path: "/settings", caseSensitive: true, element: <SessionGuard><SettingsScreen /></SessionGuard> },
    { path: "/about", caseSensitive: true, element: <SessionGuard><AboutScreen /></SessionGuard> },
    { path: "*", element: <Navigate to="/tracker" replace /> },
  ]);
}
