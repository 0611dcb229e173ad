import type { ComponentPropsWithoutRef, ElementType } from "react";

type OwnTextProps<T extends ElementType> = { as?: T } & Omit<ComponentPropsWithoutRef<T>, "as" | "dir">;

// A text the service sent or the user wrote, in whatever script. It takes the direction of its
// own first letter instead of the page's right to left, and is set apart from the Arabic around
// it: a Latin title then starts at its left and an ellipsis cuts its end, and its punctuation
// stays where it was written. Fields take it too, so what is typed reads as it is typed.
export function OwnText<T extends ElementType = "span">({ as, ...props }: OwnTextProps<T>) {
  const Element: ElementType = as ?? "span";
  return <Element {...props} dir="auto" />;
}
