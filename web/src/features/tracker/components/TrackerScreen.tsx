import { useContracts, useDiaryWeek, useVersion } from "../../../lib/api/queries";
import { errorMessage } from "../../../lib/error-message";
import { calendarDayKey, weekStartOf } from "../../../lib/page-week";
import { useContractSelection } from "../hooks/useContractSelection";
import { useDiscardCapture } from "../hooks/useDiscardCapture";
import { useManualTime } from "../hooks/useManualTime";
import { useTrackerOpen } from "../hooks/useTrackerOpen";
import { useTrackingLoop } from "../hooks/useTrackingLoop";
import { useUpdateRequired } from "../hooks/useUpdateRequired";
import { useWorkSession } from "../hooks/useWorkSession";
import { filterContracts, lastDiaryScreenshot, todayMinutes } from "../lib/tracker-view";
import { useTrackerScreenStore } from "../state/screen-store";
import { BottomBar } from "./BottomBar";
import { ContractList } from "./ContractList";
import { ContractPanel } from "./ContractPanel";
import { ListEmpty, ListFailed, ListLoading } from "./ListStates";
import { ManualTimeDialog } from "./ManualTimeDialog";
import { SearchHeader } from "./SearchHeader";
import { UpdateRequiredDialog } from "./UpdateRequiredDialog";

const CONTRACTS_FAILED_TEXT = "تعذر تحميل العقود";

export function TrackerScreen() {
  // First: the fresh state and the one-time reads, before anything below reads the stores.
  useTrackerOpen();
  useTrackingLoop();

  const contractsQuery = useContracts();
  const contracts = contractsQuery.data;
  const { selected, select, clear } = useContractSelection(contracts);
  const session = useWorkSession(selected, contractsQuery.dataUpdatedAt);
  const manual = useManualTime(selected);
  const discard = useDiscardCapture();
  useUpdateRequired(useVersion().data?.force_update);

  const now = new Date();
  const diaryDays = useDiaryWeek(selected?.id ?? null, weekStartOf(now)).days;

  const searchText = useTrackerScreenStore((s) => s.searchText);
  const updateRequired = useTrackerScreenStore((s) => s.updateRequired);
  const manualDialogOpen = useTrackerScreenStore((s) => s.manualDialogOpen);
  const setScreen = useTrackerScreenStore((s) => s.set);

  const filtered = filterContracts(contracts ?? [], searchText);
  const selectFirst = () => {
    if (filtered.length > 0) select(filtered[0].id);
  };

  let main;
  if (contracts === undefined && contractsQuery.isPending) main = <ListLoading />;
  else if (contracts === undefined) main = <ListFailed message={errorMessage(contractsQuery.error, CONTRACTS_FAILED_TEXT)} />;
  else if (contracts.length === 0) main = <ListEmpty />;
  else if (selected === null) main = <ContractList contracts={filtered} locked={session.active} onSelect={select} />;
  else
    main = (
      <ContractPanel
        contract={selected}
        todayMinutes={todayMinutes(diaryDays, calendarDayKey(now))}
        lastDiaryShot={lastDiaryScreenshot(diaryDays)}
        session={session}
        onBack={clear}
        onDiscard={() => void discard()}
        onManualTime={() => setScreen({ manualDialogOpen: true })}
      />
    );

  return (
    <div data-screen="tracker" className="flex h-screen flex-col bg-[#f5f7fb] text-[#111827]">
      <SearchHeader searchText={searchText} onSearchText={(text) => setScreen({ searchText: text })} onEnter={selectFirst} />
      {selected === null && (
        <div className="flex shrink-0 justify-between px-5 pb-1.5 text-small font-semibold text-[#6b7280]">
          <span>اسم العقد</span>
          <span>ساعات هذا الأسبوع</span>
        </div>
      )}
      {/* Room at the foot for the fixed bottom bar. */}
      <main className="min-h-0 flex-1 overflow-y-auto px-4 pb-16 pt-1">{main}</main>
      <BottomBar />
      {manualDialogOpen && selected !== null && <ManualTimeDialog contract={selected} manual={manual} />}
      {updateRequired && <UpdateRequiredDialog />}
    </div>
  );
}
