import { PlaceholderScreen } from "../../../components/PlaceholderScreen";

export function AboutScreen() {
  return <PlaceholderScreen screen="about" title="حول التتبع" />;
}
