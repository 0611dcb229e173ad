import { setDefaultOptions, type Locale } from "date-fns";
import { ar } from "date-fns/locale/ar";

// The page's short weekday names, Sunday first.
const SHORT_WEEKDAYS = ["أحد", "إثنين", "ثلاثاء", "أربعاء", "خميس", "جمعة", "سبت"] as const;

// Arabic month and weekday names with Western digits (date-fns writes numbers as they are).
export const pageLocale: Locale = {
  ...ar,
  localize: {
    ...ar.localize,
    day: (day, options) =>
      options?.width === "short" || options?.width === "abbreviated"
        ? SHORT_WEEKDAYS[day]
        : ar.localize.day(day, options),
  },
  options: { weekStartsOn: 6, firstWeekContainsDate: 1 },
};

export function setArabicDateDefaults(): void {
  setDefaultOptions({ locale: pageLocale, weekStartsOn: 6 });
}
