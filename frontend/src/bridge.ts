// The one place that touches the host's bridge object. Every host that serves the page (the desktop window and
// the loopback server) injects it on `window` before the page script runs; an ordinary browser has none, and the
// page then runs as the browser preview.
//
// The shape relied on here is the host's list and nothing more: invoke, listen, emit, local-file addresses,
// window operations and dialogs.
//
//   window.__KORVEL__ = {
//     invoke(command, args)          -> Promise<answer>; rejects with the back end's error text (a string)
//     listen(event, handler)         -> Promise<unlisten> (or unlisten); handler({ event, payload })
//     emit(event, payload?)          -> Promise<void>
//     convertFileSrc(path)           -> address text that loads the local file
//     window: { minimize(), toggleMaximize(), close(), startDragging() } -> Promise<void>
//     dialog: { open(options), save(options), message(text, options?) } -> Promise<answer>
//             list(request)          -> the served page's folder listing (the loopback host only)
//   }

export interface BridgeEvent<T = unknown> {
  event?: string;
  payload: T;
}

export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

// A folder listing for the served page's own file chooser.
export interface FolderListRequest {
  path?: string | null;
  directory: boolean;
  extensions: string[];
}

export interface FolderListEntry {
  name: string;
  path: string;
  directory: boolean;
}

export interface FolderListing {
  path: string;
  parent: string | null;
  entries: FolderListEntry[];
  roots: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface HostBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten> | Unlisten;
  emit(event: string, payload?: unknown): Promise<void> | void;
  convertFileSrc(path: string): string;
  window: {
    minimize(): Promise<void> | void;
    toggleMaximize(): Promise<void> | void;
    close(): Promise<void> | void;
    startDragging(): Promise<void> | void;
  };
  dialog: {
    open(options: OpenDialogOptions): Promise<unknown>;
    save?(options: SaveDialogOptions): Promise<unknown>;
    message?(text: string, options?: unknown): Promise<unknown>;
    list?(request: FolderListRequest): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __KORVEL__?: HostBridge;
  }
}

export const kMissingBridgeText = "Korvel desktop bridge is not available (browser preview)";

// Looked up at every use: the host may inject the object after this module was evaluated, and tests swap it.
function current(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KORVEL__;
}

function required(): HostBridge {
  const bridge = current();
  if (!bridge) throw new Error(kMissingBridgeText);
  return bridge;
}

export function hasBridge(): boolean {
  return current() !== undefined;
}

export async function bridgeInvoke(command: string, args?: unknown): Promise<unknown> {
  return required().invoke(command, args ?? {});
}

export async function bridgeListen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<Unlisten> {
  const unlisten = await required().listen(event, handler as (event: BridgeEvent) => void);
  return typeof unlisten === "function" ? unlisten : () => {};
}

export async function bridgeEmit(event: string, payload?: unknown): Promise<void> {
  await required().emit(event, payload);
}

export function bridgeConvertFileSrc(path: string): string {
  return required().convertFileSrc(path);
}

export type WindowOperation = keyof HostBridge["window"];

export async function bridgeWindow(operation: WindowOperation): Promise<void> {
  await required().window[operation]();
}

export async function bridgeOpenDialog(options: OpenDialogOptions): Promise<unknown> {
  return required().dialog.open(options);
}

export async function bridgeSaveDialog(options: SaveDialogOptions): Promise<unknown> {
  const dialog = required().dialog;
  if (!dialog.save) throw new Error(kMissingBridgeText);
  return dialog.save(options);
}

export function bridgeCanListFolders(): boolean {
  return typeof current()?.dialog.list === "function";
}

export async function bridgeListFolder(request: FolderListRequest): Promise<FolderListing> {
  const dialog = required().dialog;
  if (!dialog.list) throw new Error(kMissingBridgeText);
  return (await dialog.list(request)) as FolderListing;
}
