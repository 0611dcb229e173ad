import { PlaceholderScreen } from "../../../components/PlaceholderScreen";

export function SettingsScreen() {
  return <PlaceholderScreen screen="settings" title="الإعدادات" />;
}
