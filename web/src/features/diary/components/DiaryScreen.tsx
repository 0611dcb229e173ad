import { PlaceholderScreen } from "../../../components/PlaceholderScreen";

export function DiaryScreen() {
  return <PlaceholderScreen screen="diary" title="سجل الساعات" />;
}
