// A subscription to one back-end event for as long as the component lives, also when the subscription
// completes only after the component went away.
import { useEffect, useRef } from "react";
import { isDesktopShell, listen, type Unlisten } from "../client/core";
import type { EventName, EventPayloads } from "../generated/commands";

export function useEventSubscription<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled || !isDesktopShell()) return;
    let disposed = false;
    let unlisten: Unlisten | null = null;
    listen(event, (message) => latest.current(message.payload))
      .then((stop) => {
        if (disposed) stop();
        else unlisten = stop;
      })
      .catch((error: unknown) => console.warn(`[events] could not listen to ${event}`, error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [event, enabled]);
}
