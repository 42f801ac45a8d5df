// Text that may hold web addresses: the addresses become links, everything else stays text (never markup).
import type { MouseEvent } from "react";

// An address runs from its scheme up to the first whitespace, angle bracket or quote; nothing else ends it, so a
// full-width full stop right after an address belongs to it.
const kAddress = /https?:\/\/[^\s<>"']+/g;

export type TextPart = { kind: "text"; text: string } | { kind: "link"; text: string };

// The text's parts, each address found by `address` (a global pattern) a link of its own.
export function splitAddresses(text: string, address: RegExp = kAddress): TextPart[] {
  const parts: TextPart[] = [];
  let last = 0;
  for (const match of text.matchAll(address)) {
    const start = match.index ?? 0;
    if (start > last) parts.push({ kind: "text", text: text.slice(last, start) });
    parts.push({ kind: "link", text: match[0] });
    last = start + match[0].length;
  }
  if (last < text.length) parts.push({ kind: "text", text: text.slice(last) });
  return parts;
}

export function LinkedText({ text, onOpen }: { text: string; onOpen: (address: string) => void }) {
  return (
    <>
      {splitAddresses(text).map((part, index) =>
        part.kind === "text" ? (
          <span key={index}>{part.text}</span>
        ) : (
          <a
            key={index}
            href={part.text}
            className="linked-text__link"
            onClick={(event: MouseEvent) => {
              event.preventDefault();
              onOpen(part.text);
            }}
          >
            {part.text}
          </a>
        ),
      )}
    </>
  );
}
