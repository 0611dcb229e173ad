// The one set of server-state cache keys of the page. The work diary's key is marked stale
// from several places (uploads, re-uploads, discards, manual time), so every caller builds it here.
export const queryKeys = {
  contracts: ["contracts"] as const,
  version: ["version"] as const,
  config: ["config"] as const,
  workDiary: (contractId: number, week: string) => ["work-diary", contractId, week] as const,
  // Every week of one contract's work diary.
  workDiaryOf: (contractId: number) => ["work-diary", contractId] as const,
};
