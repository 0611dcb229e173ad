// The text a screen shows for a failure: the message of an error object, else the screen's
// own fallback. Native refusals arrive as plain strings, so they get the fallback.
export function errorMessage(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message !== "" ? failure.message : fallback;
}
