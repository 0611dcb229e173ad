// The page's one way of writing a number of minutes: hours "س" and minutes "د", Western digits.
// The service's figures may be fractions (a weekly limit of 4.1 hours is 245.99999999999997
// minutes, a duration 9.5), so they are taken to the nearest whole minute first, halves upwards.
export function formatMinutes(minutes: number): string {
  const whole = Math.round(minutes);
  const hours = Math.floor(whole / 60);
  // `%` keeps the sign of the minutes, as the hours-log figures expect.
  const rest = whole % 60;
  if (hours > 0 && rest > 0) return `${hours}س ${rest}د`;
  if (hours > 0) return `${hours}س`;
  return `${rest}د`;
}
