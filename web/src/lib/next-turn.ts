// Ends the page's current task and goes on in a later one, once the window has had its turn
// (input, painting, timers). For steps that each hold the script thread for milliseconds,
// such as handing a capture's bytes to a Blob: run back to back in one task they keep the
// window still for as long as all of them together. The event loop's own timer, taken as the
// page loads: a turn is a turn of the loop, never a wait on a clock that something replaced.
const later = globalThis.setTimeout.bind(globalThis);

export function nextTurn(): Promise<void> {
  return new Promise((resolve) => later(resolve, 0));
}
