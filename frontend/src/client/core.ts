// The page's thin client of the back end: call a command by name, listen to a named event, the one event the
// page emits itself, and local file addresses. It adds nothing to the back end's answers and never retries.
import {
  bridgeConvertFileSrc,
  bridgeEmit,
  bridgeInvoke,
  bridgeListen,
  hasBridge,
  type BridgeEvent,
  type Unlisten,
} from "../bridge";
import type { CommandAnswers, CommandArgs, CommandName, EventName, EventPayloads } from "../generated/commands";

export type { BridgeEvent, Unlisten };

export const kFrontendReadyEvent = "desktop://frontend-ready";

export function isDesktopShell(): boolean {
  return hasBridge();
}

// A page-wide counter that starts somewhere random so that nonces of one page load never repeat those of the
// previous one (a cached local image would otherwise survive a reload).
let counter = Math.floor(Math.random() * 1_000_000_000);

export function nextCounter(): number {
  counter += 1;
  return counter;
}

export function currentCounter(): number {
  return counter;
}

// Commands without arguments may be called without an argument object.
type ArgsOf<C extends CommandName> = Record<string, never> extends CommandArgs[C]
  ? [args?: CommandArgs[C]]
  : [args: CommandArgs[C]];

// The argument keys and the answer's type come from the command contract, so a misspelt key, a missing argument
// or a misread answer fails the build.
export function invoke<C extends CommandName>(command: C, ...args: ArgsOf<C>): Promise<CommandAnswers[C]> {
  return bridgeInvoke(command, args[0] ?? {}) as Promise<CommandAnswers[C]>;
}

// The payload's shape comes from the command contract, keyed by the event's name.
export function listen<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<EventPayloads[E]>) => void,
): Promise<Unlisten> {
  return bridgeListen<EventPayloads[E]>(event, handler);
}

let frontendReadyEmitted = false;

export function isFrontendReadyEmitted(): boolean {
  return frontendReadyEmitted;
}

export async function emitFrontendReady(): Promise<void> {
  if (frontendReadyEmitted || !isDesktopShell()) return;
  frontendReadyEmitted = true;
  await bridgeEmit(kFrontendReadyEvent);
}

export interface LocalFileAddressOptions {
  bust?: boolean | number | string | null;
}

const kPassThrough = /^(https?:\/\/|data:image)/i;

export function localFileAddress(path: string | null | undefined, options: LocalFileAddressOptions = {}): string | null {
  if (!path || !isDesktopShell()) return null;
  if (kPassThrough.test(path)) return path;
  let address: string;
  try {
    address = bridgeConvertFileSrc(path);
  } catch {
    return null;
  }
  if (!address) return null;
  const { bust } = options;
  if (bust === undefined || bust === null || bust === false) return address;
  const value = bust === true ? currentCounter() : bust;
  const joiner = address.includes("?") ? "&" : "?";
  return `${address}${joiner}_=${encodeURIComponent(String(value))}`;
}

// Tests reload the page's module state without reloading the module.
export function resetClientStateForTests(start = 0): void {
  frontendReadyEmitted = false;
  counter = start;
}
