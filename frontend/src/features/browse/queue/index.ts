// The download queue of the browse screen: the entries, their events and the panel. A placeholder until the
// queue itself lands: it lists nothing and its panel is empty.
import { createElement, type JSX } from "react";

export interface DownloadQueue {
  activeCount: number;
}

// Shows a text on the browse screen's notice line for a time.
export type QueueNotify = (text: string, durationMs?: number) => void;

// What the screen lends the queue: its notice line, the current site and the way back to it.
export interface DownloadQueueOptions {
  notify?: QueueNotify;
  site?: { name: string; url: string } | null;
  onBackToSite?: () => void;
}

export function useDownloadQueue(_selectedGameId: string | null, _options: DownloadQueueOptions = {}): DownloadQueue {
  return { activeCount: 0 };
}

export function DownloadQueueButton(props: { queue: DownloadQueue; open: boolean; onToggle: () => void }): JSX.Element {
  return createElement(
    "button",
    { type: "button", className: "download-queue-toggle", "aria-pressed": props.open, onClick: props.onToggle },
    "⬇ 下载队列",
  );
}

export function DownloadQueuePanel(props: { queue: DownloadQueue; open: boolean; onClose: () => void }): JSX.Element | null {
  if (!props.open) return null;
  return createElement(
    "div",
    { className: "download-queue-panel", "data-panel": "download-queue" },
    createElement("button", { type: "button", onClick: props.onClose, title: "收起" }, "收起 ▴"),
  );
}
