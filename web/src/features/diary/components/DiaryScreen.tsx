import { useState } from "react";
import { PageLayout } from "../../../components/PageLayout";
import { useContracts, useWorkDiary } from "../../../lib/api/queries";
import type { DiarySegment } from "../../../lib/api/records";
import { errorMessage } from "../../../lib/error-message";
import { isoWeekKey } from "../../../lib/iso-week";
import { diarySums } from "../logic/diary-sums";
import { shiftWeek, weekLine, weekStartOf } from "../logic/week";
import { DayCard } from "./DayCard";
import { DiaryToolbar } from "./DiaryToolbar";
import { SegmentDetails } from "./SegmentDetails";

const DIARY_FAILED = "تعذر تحميل دفتر العمل";

export function DiaryScreen() {
  const [weekStart, setWeekStart] = useState(() => weekStartOf(new Date()));
  // The selected segment is kept by its id and read from the cached answer, so it always
  // shows what the service last said.
  const [selectedId, setSelectedId] = useState<DiarySegment["id"] | null>(null);

  const contracts = useContracts();
  // Only the first contract is shown; there is no way to choose another.
  const firstContract = Array.isArray(contracts.data) ? contracts.data[0] : undefined;
  const contractId = typeof firstContract?.id === "number" ? firstContract.id : null;
  const diary = useWorkDiary(contractId, isoWeekKey(weekStart));

  const days = contractId !== null && Array.isArray(diary.data?.days) ? diary.data.days : [];
  const sums = diarySums(days);
  const selected =
    selectedId === null ? undefined : days.flatMap((day) => day.segments ?? []).find((segment) => segment.id === selectedId);

  const moveWeek = (weeks: number) => {
    setWeekStart((start) => shiftWeek(start, weeks));
    setSelectedId(null);
  };

  return (
    <PageLayout title="سجل الساعات" subtitle="شبكة أسبوعية مع شرائح 10 دقائق ولقطات الشاشة." maxWidth={1100}>
      <div data-screen="diary" className="flex flex-col gap-3">
        <DiaryToolbar weekLine={weekLine(weekStart)} sums={sums} onPrevious={() => moveWeek(-1)} onNext={() => moveWeek(1)} />
        {contractId !== null && diary.isLoading && <p className="text-small text-text-muted">جاري تحميل دفتر العمل...</p>}
        {contractId !== null && diary.isError && (
          <p role="alert" className="text-small text-danger">
            {errorMessage(diary.error, DIARY_FAILED)}
          </p>
        )}
        <div className="grid grid-cols-7 gap-2">
          {days.map((day, index) => (
            <DayCard key={`${day.date}-${index}`} day={day} onSelect={(segment) => setSelectedId(segment.id)} />
          ))}
        </div>
      </div>
      {selected && <SegmentDetails segment={selected} onClose={() => setSelectedId(null)} />}
    </PageLayout>
  );
}
