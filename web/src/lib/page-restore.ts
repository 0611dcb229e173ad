// A window whose web process died is loaded again by the shell at the same address, with
// "restored=crash" in the query before the "#". The page reads the mark once, when it boots,
// and takes it out of the address at once: a later reload by the user (the refresh button)
// is not a crash, and must not be taken for one.
const MARK_KEY = "restored";
const MARK_VALUE = "crash";

let restoredAfterCrash = false;

// Called once at the start of a page copy, before the router reads the address.
export function readRestoreMark(location: Location = window.location, history: History = window.history): boolean {
  const params = new URLSearchParams(location.search);
  restoredAfterCrash = params.get(MARK_KEY) === MARK_VALUE;
  if (params.has(MARK_KEY)) {
    params.delete(MARK_KEY);
    const query = params.toString();
    try {
      history.replaceState(history.state, "", `${location.pathname}${query === "" ? "" : `?${query}`}${location.hash}`);
    } catch (error) {
      console.warn("restore mark not cleared", error);
    }
  }
  return restoredAfterCrash;
}

// Whether this page copy came back after a crash. Answers true once: only the first tracker
// screen of the copy continues what the crashed copy ran.
export function takeCrashRestore(): boolean {
  const restored = restoredAfterCrash;
  restoredAfterCrash = false;
  return restored;
}
