import { PlaceholderScreen } from "../../../components/PlaceholderScreen";

export function ContractsScreen() {
  return <PlaceholderScreen screen="contracts" title="العقود" />;
}
