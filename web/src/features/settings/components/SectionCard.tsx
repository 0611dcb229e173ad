import { format } from "date-fns";
import type { ReactNode } from "react";
import type { TrackingPolicy } from "../../../lib/api/records";
import type { Theme } from "../../../lib/theme";
import { policyLines, policySettings, screenshotPolicyText } from "../logic/policy-lines";
import { SETTINGS_SECTIONS, type SettingsSectionName } from "../logic/sections";
import { SettingRow, SettingRows } from "./SettingRow";
import { SettingSwitch } from "./SettingSwitch";

// Kept while the window is open only; nothing else in the program reads them.
export interface LocalPreferences {
  reminders: boolean;
  messages: boolean;
  autoStart: boolean;
}

export interface SectionCardProps {
  section: SettingsSectionName;
  theme: Theme;
  onToggleTheme: () => void;
  preferences: LocalPreferences;
  onFlip: (key: keyof LocalPreferences) => void;
  policy: TrackingPolicy | undefined;
  deviceId: string;
  copied: boolean;
  onCopy: () => void;
  onExport: () => void;
}

const OUTLINED_BUTTON =
  "rounded-lg border border-border bg-white px-3 py-1.5 text-sm font-semibold text-text hover:border-primary/60 hover:text-primary focus:outline-none focus:ring-2 focus:ring-primary/20";

const PRIVACY_POINTS = [
  "يتم حذف الملفات بعد الرفع أو بعد انتهاء صلاحية قائمة الانتظار.",
  "الوصول للملفات محصور في مجلد بيانات التطبيق فقط.",
  "يمكنك حذف الجلسة الحالية أو إيقاف الالتقاط في أي وقت.",
];

function Bold({ children }: { children: ReactNode }) {
  return <span className="text-sm font-bold text-text">{children}</span>;
}

function SectionBody(props: SectionCardProps) {
  const { preferences, onFlip, policy } = props;
  const shown = policySettings(policy);
  const localSwitch = (title: string, key: keyof LocalPreferences) => (
    <SettingSwitch checked={preferences[key]} onToggle={() => onFlip(key)} label={title} />
  );
  switch (props.section) {
    case "المظهر":
      return (
        <SettingRows>
          <SettingRow
            title="الوضع الداكن"
            description="مريح للعينين في الإضاءة المنخفضة."
            control={
              <SettingSwitch checked={props.theme === "dark"} onToggle={props.onToggleTheme} label="الوضع الداكن" onLabel="نشط" offLabel="إيقاف" />
            }
          />
          <SettingRow
            title="تقليل الحركة"
            description="إلغاء الرسوم المتحركة البسيطة في الواجهات."
            control={
              <SettingSwitch checked={preferences.autoStart} onToggle={() => onFlip("autoStart")} label="تقليل الحركة" onLabel="نشط" offLabel="إيقاف" />
            }
          />
        </SettingRows>
      );
    case "لقطات الشاشة":
      return (
        <SettingRows>
          <SettingRow
            title="التقاط جميع الشاشات"
            description="يعتمد على سياسة الخادم ولا يمكن تغييره هنا."
            control={<SettingSwitch checked={shown.captureAllMonitors} onToggle={() => {}} label="التقاط جميع الشاشات" />}
          />
          <SettingRow title="فاصل اللقطات" description={screenshotPolicyText(policy)} />
        </SettingRows>
      );
    case "المنطقة الزمنية":
      return (
        <SettingRows>
          <SettingRow title="الوضع" description="يتم ضبطه من الخادم" control={<Bold>{shown.timezoneMode}</Bold>} />
          <SettingRow title="بداية الأسبوع" description="يحدد سلوك حساب الساعات" control={<Bold>{shown.weekStartDay}</Bold>} />
        </SettingRows>
      );
    case "التذكيرات":
      return (
        <SettingRows>
          <SettingRow
            title="تذكير بدء التتبع"
            description="تنبيه إذا لم يبدأ التتبع عند فتح التطبيق"
            control={localSwitch("تذكير بدء التتبع", "reminders")}
          />
          <SettingRow
            title="تنبيه توقف التتبع"
            description="إظهار تذكير عند التوقف مدة طويلة"
            control={localSwitch("تنبيه توقف التتبع", "autoStart")}
          />
        </SettingRows>
      );
    case "الرسائل":
      return (
        <SettingRows>
          <SettingRow title="إشعارات جديدة" description="إظهار شارة على زر الرسائل في التذييل" control={localSwitch("إشعارات جديدة", "messages")} />
        </SettingRows>
      );
    case "الخصوصية":
      return (
        <div className="flex flex-col gap-3 text-sm leading-6 text-[#4b5563]">
          <p>
            يتم تشفير لقطات الشاشة والملفات المؤقتة بمفتاح محفوظ في مخزن النظام (Keychain/DPAPI/Secret Service) ولا تُحفظ في
            مسارات عشوائية خارج مجلد التطبيق.
          </p>
          <ul className="list-disc space-y-1 pr-5">
            {PRIVACY_POINTS.map((point) => (
              <li key={point}>{point}</li>
            ))}
          </ul>
        </div>
      );
    case "اختصارات لوحة المفاتيح":
      return (
        <SettingRows>
          <SettingRow title="بدء/إيقاف التتبع" description="Ctrl + Alt + T" />
          <SettingRow title="فتح سجل الساعات" description="Ctrl + Alt + D" />
        </SettingRows>
      );
    case "متقدم":
      return (
        <div className="flex flex-col gap-4">
          <SettingRows>
            <SettingRow
              title="معرف الجهاز"
              description={props.deviceId}
              control={
                <button type="button" onClick={props.onCopy} className={OUTLINED_BUTTON}>
                  {props.copied ? "تم النسخ" : "نسخ"}
                </button>
              }
            />
            <SettingRow
              title="تصدير السجلات"
              description="تنزيل آخر يوم من سجلات التتبع"
              control={
                <button type="button" onClick={props.onExport} className={OUTLINED_BUTTON}>
                  تصدير
                </button>
              }
            />
          </SettingRows>
          <div className="border-t border-border pt-4">
            <h3 className="text-sm font-bold text-text">سياسات الخادم</h3>
            <dl className="mt-2 flex flex-col gap-2">
              {policyLines(policy).map((line) => (
                <div key={line.title} className="flex items-center justify-between gap-4 text-sm">
                  <dt className="text-[#6b7280]">{line.title}</dt>
                  <dd className="font-bold text-text">{line.value}</dd>
                </div>
              ))}
            </dl>
            <p className="mt-3 text-small text-[#6b7280]">يتم التحكم بالسياسات من الخادم ولا يمكن تعديلها من التطبيق المكتبي.</p>
          </div>
          <p className="text-small text-[#6b7280]">آخر مزامنة {format(new Date(), "HH:mm")} اليوم</p>
        </div>
      );
  }
}

export function SectionCard(props: SectionCardProps) {
  const title = SETTINGS_SECTIONS.find((s) => s.name === props.section)?.title ?? props.section;
  return (
    <section data-section={props.section} className="min-h-0 flex-1 overflow-y-auto rounded-panel border border-border bg-white p-5 shadow-sm">
      <h2 className="mb-2 text-base font-bold text-text">{title}</h2>
      <SectionBody {...props} />
    </section>
  );
}
