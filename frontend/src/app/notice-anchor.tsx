// The notice line's place: at the window's top right, but never over the header row, whose right end holds "刷新";
// its top follows the header's bottom edge as the header wraps or the window changes.
import { useEffect, useState, type RefObject } from "react";
import { NoticeToast } from "../components/ui/notice-toast";
import type { Notice } from "../lib/notices";
import type { SectionKey } from "../lib/sections";

const kNoticeTop = 44;
const kNoticeGap = 8;

function useNoticeTop(header: RefObject<HTMLDivElement | null>, section: SectionKey): number {
  const [top, setTop] = useState(kNoticeTop);
  useEffect(() => {
    // The wrapper draws no box of its own; the header row inside it is measured (none on home and browse).
    const element = header.current?.firstElementChild ?? null;
    const measure = () => {
      const bottom = element ? element.getBoundingClientRect().bottom : 0;
      setTop(Math.max(kNoticeTop, Math.round(bottom) + kNoticeGap));
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" || !element ? null : new ResizeObserver(measure);
    if (observer && element) observer.observe(element);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [header, section]);
  return top;
}

export function NoticeAnchor(props: { notice: Notice | null; header: RefObject<HTMLDivElement | null>; section: SectionKey }) {
  const top = useNoticeTop(props.header, props.section);
  if (!props.notice) return null;
  return (
    <div className="notice-anchor" style={{ top }}>
      <NoticeToast tone={props.notice.tone} message={props.notice.message} />
    </div>
  );
}
