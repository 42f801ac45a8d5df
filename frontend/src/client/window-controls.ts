// The current window's own operations; outside the desktop shell there is no window to drive and they do nothing.
import { bridgeWindow, type WindowOperation } from "../bridge";
import { isDesktopShell } from "./core";

async function run(operation: WindowOperation): Promise<void> {
  if (!isDesktopShell()) return;
  await bridgeWindow(operation);
}

export const minimizeWindow = () => run("minimize");
export const toggleMaximizeWindow = () => run("toggleMaximize");
export const closeWindow = () => run("close");
export const startDraggingWindow = () => run("startDragging");
