// The settings sections in their order: the name on the section's button and its card's title.
export const SETTINGS_SECTIONS = [
  { name: "المظهر", title: "المظهر" },
  { name: "لقطات الشاشة", title: "لقطات الشاشة" },
  { name: "المنطقة الزمنية", title: "المنطقة الزمنية" },
  { name: "التذكيرات", title: "التذكيرات" },
  { name: "الرسائل", title: "الرسائل" },
  { name: "الخصوصية", title: "الخصوصية والأمان" },
  { name: "اختصارات لوحة المفاتيح", title: "اختصارات لوحة المفاتيح" },
  { name: "متقدم", title: "متقدم" },
] as const;

export type SettingsSectionName = (typeof SETTINGS_SECTIONS)[number]["name"];
