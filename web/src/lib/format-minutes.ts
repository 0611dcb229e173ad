// The page's one way of writing a number of minutes: hours "س" and minutes "د", Western digits.
export function formatMinutes(minutes: number): string {
  const hours = Math.floor(minutes / 60);
  // `%` keeps the sign of the minutes, as the hours-log figures expect.
  const rest = minutes % 60;
  if (hours > 0 && rest > 0) return `${hours}س ${rest}د`;
  if (hours > 0) return `${hours}س`;
  return `${rest}د`;
}
