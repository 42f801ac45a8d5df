// The close button fades the page out, then hides the window to the tray when the settings say so (closing it
// when hiding fails), else closes it.
import { useEffect, useRef, useState } from "react";
import { hideMainWindow } from "../client/commands";
import { closeWindow } from "../client/window-controls";

export const kCloseFadeMs = 160;

export function useWindowClose(inShell: boolean, closeToTray: () => boolean) {
  const [closing, setClosing] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  const onClose = () => {
    if (!inShell) return;
    setClosing(true);
    closeTimer.current = setTimeout(async () => {
      if (closeToTray()) {
        try {
          await hideMainWindow();
          setClosing(false);
          return;
        } catch {
          // Hiding failed: closing is what the user asked for, so close instead.
        }
      }
      closeWindow().catch(() => {});
    }, kCloseFadeMs);
  };
  return { closing, onClose };
}
