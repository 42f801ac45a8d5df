// A stand-in for the host's bridge object: records every call and lets a test answer commands and push events.
import type { BridgeEvent, HostBridge, OpenDialogOptions } from "../bridge";

type Handler = (event: BridgeEvent) => void;
type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends HostBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
  windowCalls: string[];
  dialogCalls: OpenDialogOptions[];
  answers: Map<string, Answer>;
  dialogAnswer: unknown;
  push(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export function installFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const listeners = new Map<string, Set<Handler>>();
  const bridge: FakeBridge = {
    calls: [],
    emitted: [],
    windowCalls: [],
    dialogCalls: [],
    answers: new Map(Object.entries(answers)),
    dialogAnswer: null,
    async invoke(command, args) {
      const record = (args ?? {}) as Record<string, unknown>;
      bridge.calls.push({ command, args: record });
      const answer = bridge.answers.get(command);
      if (!answer) throw `该功能尚未构建：${command}`;
      return answer(record);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    async emit(event, payload) {
      bridge.emitted.push({ event, payload });
    },
    convertFileSrc(path) {
      return `http://127.0.0.1/local-file?path=${encodeURIComponent(path)}`;
    },
    window: {
      minimize: async () => void bridge.windowCalls.push("minimize"),
      toggleMaximize: async () => void bridge.windowCalls.push("toggleMaximize"),
      close: async () => void bridge.windowCalls.push("close"),
      startDragging: async () => void bridge.windowCalls.push("startDragging"),
    },
    dialog: {
      async open(options) {
        bridge.dialogCalls.push(options);
        return bridge.dialogAnswer;
      },
      async save(options) {
        // The save chooser's options are recorded with the others; its title and default name are what tests read.
        bridge.dialogCalls.push(options as OpenDialogOptions);
        return bridge.dialogAnswer;
      },
    },
    push(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  Object.defineProperty(window, "__KORVEL__", { value: bridge, configurable: true, writable: true });
  return bridge;
}
