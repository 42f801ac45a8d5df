// The frameless window's own title strip: a drag region with minimise, maximise and close at its right end.
import type { MouseEvent } from "react";
import { minimizeWindow, startDraggingWindow, toggleMaximizeWindow } from "../client/window-controls";

export interface TitleBarProps {
  onClose: () => void;
}

const ignore = (promise: Promise<void>) => promise.catch(() => {});

export function TitleBar({ onClose }: TitleBarProps) {
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    ignore(startDraggingWindow());
  };
  return (
    <div className="title-bar" data-testid="title-bar" onMouseDown={onMouseDown}>
      <div className="title-bar__drag" />
      <div className="title-bar__buttons">
        <button type="button" title="最小化" aria-label="最小化窗口" onClick={() => ignore(minimizeWindow())}>
          -
        </button>
        <button type="button" title="最大化" aria-label="最大化窗口" onClick={() => ignore(toggleMaximizeWindow())}>
          □
        </button>
        <button type="button" className="title-bar__close" title="关闭" aria-label="关闭窗口" onClick={onClose}>
          ×
        </button>
      </div>
    </div>
  );
}
