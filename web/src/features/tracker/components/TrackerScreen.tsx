import { PlaceholderScreen } from "../../../components/PlaceholderScreen";

export function TrackerScreen() {
  return <PlaceholderScreen screen="tracker" title="Velmor Tracker" />;
}
