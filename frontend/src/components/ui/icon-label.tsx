// A label with an icon from the page's SVG set (lucide), drawn without any font: the icon stands before the
// text, and the text stays the element's whole text content.
import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export function IconLabel({ icon: Glyph, children }: { icon: LucideIcon; children?: ReactNode }) {
  return (
    <span className="icon-label">
      <Glyph className="icon-label__icon" size={14} strokeWidth={2} aria-hidden="true" focusable="false" />
      {children}
    </span>
  );
}
