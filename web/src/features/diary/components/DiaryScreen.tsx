import { useState } from "react";
import { PageLayout } from "../../../components/PageLayout";
import { OwnText } from "../../../components/OwnText";
import { useContracts, useDiaryWeek } from "../../../lib/api/queries";
import type { DiaryDay, DiarySegment } from "../../../lib/api/records";
import { errorMessage } from "../../../lib/error-message";
import { weekStartOf } from "../../../lib/page-week";
import { diarySums } from "../logic/diary-sums";
import { shiftWeek, weekLine } from "../logic/week";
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
  const week = useDiaryWeek(contractId, weekStart);

  // The week is shown once every read it needs has answered; until then, and when one failed,
  // the line says so, so that a failure never reads as an empty week. The contract list comes
  // first: without it there is no week to ask for. "Pending" covers a read that waits for the
  // network as well as one on its way.
  let failure: { error: unknown } | null = null;
  let loading = false;
  if (contracts.data === undefined) {
    if (contracts.isError) failure = { error: contracts.error };
    else loading = true;
  } else if (contractId !== null) {
    if (week.error !== null) failure = { error: week.error };
    else loading = week.pending;
  }
  const placed = contractId !== null && week.complete ? week.days : [];
  const days = placed.filter((day): day is DiaryDay => day !== undefined);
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
        {loading && failure === null && <p className="text-small text-text-muted">جاري تحميل دفتر العمل...</p>}
        {failure !== null && (
          <OwnText as="p" role="alert" className="text-small text-danger">
            {errorMessage(failure.error, DIARY_FAILED)}
          </OwnText>
        )}
        <div className="grid grid-cols-7 gap-2">
          {placed.map(
            (day, index) =>
              day && (
                // Each day in its own column, Saturday first, whichever answer it came from.
                <DayCard key={day.date} day={day} column={index + 1} onSelect={(segment) => setSelectedId(segment.id)} />
              ),
          )}
        </div>
      </div>
      {selected && <SegmentDetails segment={selected} onClose={() => setSelectedId(null)} />}
    </PageLayout>
  );
}
