import { AppLogo } from "../../../components/AppLogo";
import { OwnText } from "../../../components/OwnText";
import { useVersion } from "../../../lib/api/queries";
import { openExternal } from "../../../lib/bridge/session";
import { WEB_BASE } from "../../../lib/config";
import { errorMessage } from "../../../lib/error-message";

// Shown while the service's answer is not there (loading, failed, or without the field).
const FALLBACK_VERSION = "0.1.0";

function webHostName(): string {
  try {
    return new URL(WEB_BASE).hostname;
  } catch {
    return WEB_BASE;
  }
}

function openInBrowser(url: string) {
  openExternal(url).catch((error: unknown) => console.error("open external url failed", error));
}

export function AboutScreen() {
  const version = useVersion();
  const latest = version.data?.latest_version;
  const notes = typeof version.data?.release_notes === "string" ? version.data.release_notes : "";
  return (
    <main data-screen="about" className="flex min-h-screen items-center justify-center bg-[#f7f8fb] p-6">
      <section className="flex w-full max-w-[480px] flex-col items-center gap-3 rounded-panel border border-border bg-white p-6 text-center shadow-sm">
        <AppLogo className="h-16 w-16" />
        <h1 className="text-[22px] font-extrabold text-primary">Velmor Tracker</h1>
        <div>
          <p className="text-sm font-semibold text-text">الإصدار {typeof latest === "string" && latest !== "" ? latest : FALLBACK_VERSION}</p>
          <p className="text-small text-[#6b7280]">build channel: production</p>
        </div>
        <button type="button" onClick={() => openInBrowser(WEB_BASE)} className="text-sm font-semibold text-primary hover:text-[#4338ca]">
          {webHostName()}
        </button>
        {notes !== "" && (
          // Each line of the notes in the direction of its own script: notes may mix Arabic and Latin lines.
          <OwnText
            as="div"
            className="w-full whitespace-pre-line rounded-card border border-[#f1f2f5] bg-[#f9fafb] p-3 text-right text-sm leading-6 text-[#4b5563] [unicode-bidi:plaintext]"
          >
            {notes}
          </OwnText>
        )}
        {version.isError && (
          <p role="alert" className="text-sm text-[#dc2626]">
            تعذر تحميل معلومات الإصدار: <OwnText>{errorMessage(version.error, "")}</OwnText>
          </p>
        )}
        {version.isLoading && <p className="text-sm text-[#6b7280]">جارٍ تحميل معلومات الإصدار...</p>}
        <button
          type="button"
          onClick={() => openInBrowser(`${WEB_BASE}/downloads/tracker`)}
          className="mt-1 w-full rounded-card border border-primary/40 bg-white px-4 py-2.5 text-sm font-semibold text-primary hover:border-primary/60 hover:bg-primary/5"
        >
          صفحة التنزيلات
        </button>
      </section>
    </main>
  );
}
