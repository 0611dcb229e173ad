import type { DiaryScreenshot } from "../../../lib/api/records";
import { captureBadgeText } from "../lib/tracker-view";

interface Props {
  previewUrl: string | null;
  lastDiaryShot: DiaryScreenshot | null;
  lastCaptureAt: string | null;
}

// The local preview of the latest capture, else the week's last screenshot at the service.
export function LastScreenshotPanel({ previewUrl, lastDiaryShot, lastCaptureAt }: Props) {
  const image = previewUrl
    ? { src: previewUrl, alt: "Latest capture (local)" }
    : lastDiaryShot?.thumb_url
      ? { src: lastDiaryShot.thumb_url, alt: "Latest capture" }
      : null;
  return (
    <section aria-labelledby="last-shot-caption">
      <h2 id="last-shot-caption" className="mb-1.5 text-small font-semibold text-[#6b7280]">
        آخر لقطة شاشة
      </h2>
      <div className="relative h-[148px] overflow-hidden rounded-card border border-[#e5e7eb] bg-[#f9fafb]">
        {image ? (
          <>
            {/* A full-screen PNG decoded on the script thread would hold it for several frames. */}
            <img src={image.src} alt={image.alt} decoding="async" className="h-full w-full object-cover" />
            <span
              data-testid="capture-badge"
              className="absolute bottom-2 left-2 rounded-md bg-black/60 px-2 text-small text-[#ffffff]"
            >
              {captureBadgeText(lastDiaryShot, lastCaptureAt)}
            </span>
          </>
        ) : (
          <p className="flex h-full items-center justify-center text-sm text-[#9ca3af]">لا توجد لقطات بعد</p>
        )}
      </div>
    </section>
  );
}
