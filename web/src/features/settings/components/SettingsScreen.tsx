import clsx from "clsx";
import { useEffect, useState } from "react";
import { OwnText } from "../../../components/OwnText";
import { useTrackingPolicy } from "../../../lib/api/queries";
import { openExternal } from "../../../lib/bridge/session";
import { WEB_BASE } from "../../../lib/config";
import { useSessionStore } from "../../../lib/session-store";
import { readStoredTheme, storeTheme, type Theme } from "../../../lib/theme";
import { useCopyText } from "../hooks/useCopyText";
import { useDeviceId } from "../hooks/useDeviceId";
import { useSignOutAction } from "../hooks/useSignOutAction";
import { SETTINGS_SECTIONS, type SettingsSectionName } from "../logic/sections";
import { SectionCard, type LocalPreferences } from "./SectionCard";

export function SettingsScreen() {
  const [section, setSection] = useState<SettingsSectionName>("المظهر");
  const [theme, setTheme] = useState<Theme>(() => (readStoredTheme() === "dark" ? "dark" : "light"));
  const [preferences, setPreferences] = useState<LocalPreferences>({ reminders: true, messages: false, autoStart: false });
  const policy = useTrackingPolicy();
  const deviceId = useDeviceId();
  const { copied, copy } = useCopyText(deviceId);
  const { signingOut, signOutNow } = useSignOutAction();
  const userName = useSessionStore((state) => state.session?.user?.name);

  // Writing the theme on open as well leaves the stored entry "light" or "dark", whatever was there.
  useEffect(() => {
    storeTheme(theme);
  }, [theme]);

  const openDownloads = () => {
    openExternal(`${WEB_BASE}/downloads/tracker`).catch((error: unknown) => console.error("open downloads page failed", error));
  };

  return (
    <div data-screen="settings" className="flex h-screen flex-col bg-[#f7f8fb]">
      <header className="flex h-14 shrink-0 items-center justify-between border-b border-border bg-white px-5">
        <h1 className="text-base font-bold text-text">الإعدادات</h1>
        <span className="flex items-center gap-1.5 rounded-full bg-success/10 px-2.5 py-1 text-small font-semibold text-success">
          <span className="h-2 w-2 rounded-full bg-success" aria-hidden="true" />
          متصل
        </span>
      </header>
      <div className="flex min-h-0 flex-1 gap-4 p-4">
        <nav className="flex w-[240px] shrink-0 flex-col gap-1">
          {SETTINGS_SECTIONS.map(({ name }) => {
            const active = name === section;
            return (
              <button
                key={name}
                type="button"
                aria-current={active || undefined}
                onClick={() => setSection(name)}
                className={clsx(
                  "relative rounded-card px-4 py-2.5 text-right text-sm transition-colors duration-150 ease-[cubic-bezier(.4,0,.2,1)]",
                  // The idle buttons keep the border's place without the `border` class, which
                  // the dark theme would draw on every one of them.
                  active ? "border border-primary bg-primary/5 font-bold text-primary" : "[border:1px_solid_transparent] text-[#4b5563] hover:bg-primary/5",
                )}
              >
                {active && <span className="absolute inset-y-2 start-0 w-1 rounded-full bg-primary" aria-hidden="true" />}
                {name}
              </button>
            );
          })}
        </nav>
        <SectionCard
          section={section}
          theme={theme}
          onToggleTheme={() => setTheme((current) => (current === "dark" ? "light" : "dark"))}
          preferences={preferences}
          onFlip={(key) => setPreferences((current) => ({ ...current, [key]: !current[key] }))}
          policy={policy.data}
          deviceId={deviceId}
          copied={copied}
          onCopy={() => void copy()}
          onExport={openDownloads}
        />
      </div>
      <footer className="flex h-14 shrink-0 items-center justify-between border-t border-border bg-white px-5">
        <p className="text-sm text-[#4b5563]">
          مسجل الدخول باسم: <OwnText className="font-bold text-text">{userName ? userName : "—"}</OwnText>
        </p>
        <button
          type="button"
          onClick={() => void signOutNow()}
          disabled={signingOut}
          className="rounded-lg border border-border bg-white px-4 py-2 text-sm font-semibold text-[#dc2626] hover:bg-[#fef2f2] disabled:cursor-not-allowed disabled:opacity-60"
        >
          {signingOut ? "جارٍ تسجيل الخروج..." : "تسجيل الخروج"}
        </button>
      </footer>
    </div>
  );
}
