import { useMemo, type MouseEvent } from "react";
import { cleanAnnouncementHtml, linkTarget } from "../rich-text/announcement-html";

export function AnnouncementRichText({ html, onOpenLink }: { html: string; onOpenLink: (url: string) => void }) {
  const clean = useMemo(() => cleanAnnouncementHtml(html), [html]);
  // Links never navigate the page itself; web addresses are handed to the caller, everything else is inert.
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const link = (event.target as Element).closest?.("a[href]");
    if (!link || !event.currentTarget.contains(link)) return;
    event.preventDefault();
    const target = linkTarget(link.getAttribute("href"));
    if (target) onOpenLink(target);
  };
  return (
    <div
      className={`startup-announcement-rich-text ${clean.plainText ? "startup-announcement-rich-text--plain" : ""}`}
      onClick={onClick}
      // Cleaned by the page's sanitiser with the announcement's tag and attribute lists just above.
      dangerouslySetInnerHTML={{ __html: clean.html }}
    />
  );
}
