// The startup announcement's body is HTML written by the maker's staff: only a few tags survive, pictures and
// links only with web addresses, and links in lists get an icon that tells what they lead to.
import { sanitizeHtml } from "../../../components/ui/sanitize";

export const kAnnouncementTags = [
  "a", "b", "blockquote", "br", "code", "em", "h1", "h2", "h3", "hr",
  "i", "img", "li", "ol", "p", "pre", "s", "strong", "u", "ul",
] as const;
export const kAnnouncementAttributes = ["href", "title", "src", "alt"] as const;

export type LinkTone = "violet" | "pink" | "orange" | "sky" | "emerald" | "teal" | "blue" | "cyan";

// Tried in order; the first that matches wins.
const kToneRules: { tone: LinkTone; test: RegExp }[] = [
  { tone: "violet", test: /解压|压缩|解压码|密码/ },
  { tone: "pink", test: /每日|每天|日历|总文档/ },
  { tone: "orange", test: /整合|安装|基础|mod\s*包/ },
  { tone: "sky", test: /寻找|搜索|找游戏|找[\s\S]*资源|查找/ },
  { tone: "emerald", test: /远程|联机|联网|网络/ },
  { tone: "teal", test: /问题|解决|常见|方法|疑问/ },
  { tone: "blue", test: /更新|日志|版本|changelog/ },
];

export function linkTone(text: string): LinkTone {
  const lower = text.toLowerCase();
  return kToneRules.find((rule) => rule.test.test(lower))?.tone ?? "cyan";
}

// Line drawings on a 24 × 24 grid: archive, calendar, package, magnifier, globe, wrench, document with lines,
// document.
const kToneIcons: Record<LinkTone, string[]> = {
  violet: ["M6 3h9l4 4v14H6z", "M11 3v2M11 7v2M11 11v2", "M10 15h2v3h-2z"],
  pink: ["M4 6h16v14H4z", "M4 10h16", "M8 3v5M16 3v5"],
  orange: ["M12 3 3 7.5v9L12 21l9-4.5v-9z", "M3 7.5 12 12l9-4.5", "M12 12v9"],
  sky: ["M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14z", "M20 20l-4-4"],
  emerald: ["M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z", "M3 12h18", "M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18"],
  teal: ["M14.7 6.3a4 4 0 0 0-5.4 5.4L3 18l3 3 6.3-6.3a4 4 0 0 0 5.4-5.4l-2.5 2.5-2.5-.5-.5-2.5z"],
  blue: ["M6 3h9l4 4v14H6z", "M9 11h7M9 15h7M9 7h3"],
  cyan: ["M6 3h9l4 4v14H6z", "M15 3v4h4"],
};

const kSvgNs = "http://www.w3.org/2000/svg";

function iconElement(doc: Document, tone: LinkTone): HTMLElement {
  const holder = doc.createElement("span");
  holder.className = `ann-ico ann-ico--${tone}`;
  const svg = doc.createElementNS(kSvgNs, "svg");
  for (const [name, value] of Object.entries({
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "2",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
    "aria-hidden": "true",
  })) {
    svg.setAttribute(name, value);
  }
  for (const d of kToneIcons[tone]) {
    const path = doc.createElementNS(kSvgNs, "path");
    path.setAttribute("d", d);
    svg.appendChild(path);
  }
  holder.appendChild(svg);
  return holder;
}

const kBlockTags = /<(blockquote|br|h1|h2|h3|hr|li|ol|p|pre|ul)\b/i;

export interface CleanAnnouncement {
  html: string;
  plainText: boolean;
}

export function cleanAnnouncementHtml(source: string): CleanAnnouncement {
  const clean = sanitizeHtml(source, { tags: kAnnouncementTags, attributes: kAnnouncementAttributes });
  const doc = new DOMParser().parseFromString(clean, "text/html");
  for (const link of Array.from(doc.body.querySelectorAll("a"))) {
    if (!link.closest("ul") || link.querySelector(".ann-ico")) continue;
    link.insertBefore(iconElement(doc, linkTone(link.textContent ?? "")), link.firstChild);
  }
  const html = doc.body.innerHTML;
  return { html, plainText: !kBlockTags.test(html) };
}

// The address a click on a link hands on: only absolute web addresses; anything else makes the link inert.
export function linkTarget(href: string | null): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}
