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
import { useTrackerStore } from "../state/tracker-store";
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
  // From the press of start until its stop is delivered the screen shows the session's own
  // contract, as the list last named it, even when the list no longer does.
  const sessionContract = useTrackerStore((s) => s.sessionContract);
  const locked = sessionContract !== null;
  const shown = locked ? contracts?.find((c) => c.id === sessionContract.id) ?? sessionContract : selected;
  const session = useWorkSession(shown);
  const manual = useManualTime(shown);
  const discard = useDiscardCapture();
  useUpdateRequired(useVersion().data?.force_update);

  const now = new Date();
  const diaryDays = useDiaryWeek(shown?.id ?? null, weekStartOf(now)).days;

  const searchText = useTrackerScreenStore((s) => s.searchText);
  const updateRequired = useTrackerScreenStore((s) => s.updateRequired);
  const manualDialogOpen = useTrackerScreenStore((s) => s.manualDialogOpen);
  const setScreen = useTrackerScreenStore((s) => s.set);

  const filtered = filterContracts(contracts ?? [], searchText);
  const selectFirst = () => {
    if (filtered.length > 0) select(filtered[0].id);
  };

  let main;
  if (shown === null && contracts === undefined && contractsQuery.isPending) main = <ListLoading />;
  else if (shown === null && contracts === undefined) main = <ListFailed message={errorMessage(contractsQuery.error, CONTRACTS_FAILED_TEXT)} />;
  else if (shown === null && contracts?.length === 0) main = <ListEmpty />;
  else if (shown === null) main = <ContractList contracts={filtered} locked={locked} onSelect={select} />;
  else
    main = (
      <ContractPanel
        contract={shown}
        todayMinutes={todayMinutes(diaryDays, calendarDayKey(now))}
        lastDiaryShot={lastDiaryScreenshot(diaryDays)}
        session={session}
        locked={locked}
        onBack={clear}
        onDiscard={() => void discard()}
        onManualTime={() => setScreen({ manualDialogOpen: true })}
      />
    );

  return (
    <div data-screen="tracker" className="flex h-screen flex-col bg-[#f5f7fb] text-[#111827]">
      <SearchHeader searchText={searchText} onSearchText={(text) => setScreen({ searchText: text })} onEnter={selectFirst} />
      {shown === null && (
        <div className="flex shrink-0 justify-between px-5 pb-1.5 text-small font-semibold text-[#6b7280]">
          <span>اسم العقد</span>
          <span>ساعات هذا الأسبوع</span>
        </div>
      )}
      {/* Room at the foot for the fixed bottom bar. */}
      <main className="min-h-0 flex-1 overflow-y-auto px-4 pb-16 pt-1">{main}</main>
      <BottomBar />
      {manualDialogOpen && shown !== null && <ManualTimeDialog contract={shown} manual={manual} />}
      {updateRequired && <UpdateRequiredDialog />}
    </div>
  );
}
