// The application logo, compiled into the page as a data URL (drawn by scripts/draw-logo.mjs).
import logo from "../assets/logo-128.png?inline";

export function AppLogo({ className }: { className?: string }) {
  return <img src={logo} alt="Velmor" width={128} height={128} className={className} />;
}
