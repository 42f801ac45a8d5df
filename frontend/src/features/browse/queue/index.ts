// The download queue of the browse screen: the entries, their events and the panel. A placeholder until the
// queue itself lands: it lists nothing and its panel is empty.
import { createElement, type JSX } from "react";

export interface DownloadQueue {
  activeCount: number;
}

export function useDownloadQueue(_selectedGameId: string | null): DownloadQueue {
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
