export function LoadingView({ message }: { message: string }) {
  return (
    <div className="flex min-h-screen items-center justify-center p-4">
      <div className="flex flex-col items-center gap-3 rounded-panel border border-border bg-white px-8 py-6 shadow-sm">
        <div
          role="progressbar"
          aria-label={message}
          className="h-7 w-7 animate-spin-loading rounded-full border-2 border-primary border-t-transparent"
        />
        <p className="text-sm text-text-muted">{message}</p>
      </div>
    </div>
  );
}
