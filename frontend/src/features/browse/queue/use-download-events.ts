// The back end's events of the queue's downloads: progress (with the speed from the last sample), the end (the row
// goes a while later) and errors (a cancel from elsewhere, by the assistant or the back end, takes the row away:
// the queue has no cancelled rows).
import { kDownloadCancelledText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";
import { applyError, applyFinished, applyProgress, kRemoveDoneAfterMs, nextSample } from "./queue-model";
import type { QueueStore } from "./queue-store";

export function useDownloadEvents({ list, commit, samples, timers, cancelled, dropTimer, remove }: QueueStore) {
  useEventSubscription("mod-download-progress", (event) => {
    if (!event || cancelled.current.has(event.taskId)) return;
    const now = Date.now();
    const sample = nextSample(samples.current.get(event.taskId), now, event.receivedBytes ?? 0);
    samples.current.set(event.taskId, sample);
    commit(applyProgress(list.current, event, sample.speed));
  });

  useEventSubscription("mod-downloaded", (event) => {
    if (!event || cancelled.current.has(event.taskId) || !list.current.has(event.taskId)) return;
    commit(applyFinished(list.current, event.taskId));
    dropTimer(event.taskId);
    timers.current.set(
      event.taskId,
      setTimeout(() => remove(event.taskId), kRemoveDoneAfterMs),
    );
  });

  useEventSubscription("mod-download-error", (event) => {
    if (!event || cancelled.current.has(event.taskId)) return;
    dropTimer(event.taskId);
    if (event.message === kDownloadCancelledText && list.current.has(event.taskId)) {
      cancelled.current.add(event.taskId);
      remove(event.taskId);
      return;
    }
    commit(applyError(list.current, event.taskId, event.message ?? ""));
  });
}
