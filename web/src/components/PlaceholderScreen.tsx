// Stands on a route until its screen is built.
export function PlaceholderScreen({ screen, title }: { screen: string; title: string }) {
  return (
    <main data-screen={screen} className="flex min-h-screen items-center justify-center p-4">
      <h1 className="text-lg font-bold text-text">{title}</h1>
    </main>
  );
}
