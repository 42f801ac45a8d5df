// A history-API router with no hash part: all the page needs is the current path and a way to change it.
import { useSyncExternalStore } from "react";

const kChange = "korvel:navigate";

function subscribe(callback: () => void): () => void {
  window.addEventListener("popstate", callback);
  window.addEventListener(kChange, callback);
  return () => {
    window.removeEventListener("popstate", callback);
    window.removeEventListener(kChange, callback);
  };
}

export function usePathname(): string {
  return useSyncExternalStore(subscribe, () => window.location.pathname);
}

export function navigateTo(path: string): void {
  if (window.location.pathname === path) return;
  window.history.pushState(null, "", path);
  window.dispatchEvent(new Event(kChange));
}
