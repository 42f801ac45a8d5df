// The served page's own file chooser: where the host has no window for a native dialog (korvel --serve), a picker
// asks the chooser mounted in the page instead and gets the answer the native dialog gives (a path, a list of
// paths, or null for a cancel).
import { useSyncExternalStore } from "react";
import type { OpenDialogOptions } from "../bridge";

export interface ChooserRequest {
  id: number;
  options: OpenDialogOptions;
  answer: (value: string | string[] | null) => void;
}

let pending: ChooserRequest | null = null;
let requests = 0;
const listeners = new Set<() => void>();

function publish(next: ChooserRequest | null) {
  pending = next;
  for (const listener of listeners) listener();
}

// One chooser at a time: a new request cancels the one still open.
export function chooseInPage(options: OpenDialogOptions): Promise<string | string[] | null> {
  pending?.answer(null);
  return new Promise((resolve) => {
    requests += 1;
    const request: ChooserRequest = {
      id: requests,
      options,
      answer: (value) => {
        if (pending === request) publish(null);
        resolve(value);
      },
    };
    publish(request);
  });
}

export function useChooserRequest(): ChooserRequest | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => pending,
  );
}
