// The browse screen's list of downloads: it lives as long as the screen, listens to the back end's download
// events in the desktop program, starts the downloads that the page asks for and holds the row actions.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { downloadModAndImport, makeDownloadTaskId } from "../../../client/commands";
import type { WebModMetadataInput } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";
import {
  activeCount,
  addEntry,
  applyStartFailure,
  heldEntry,
  startedEntry,
  withoutEntry,
  type DownloadEntry,
  type QueueEntries,
  type SpeedSample,
} from "./queue-model";
import type { QueueStore } from "./queue-store";
import { rowCommands } from "./row-commands";
import { useDownloadEvents } from "./use-download-events";

export { kCopiedText, kCopyFailedText, kToolStartedText } from "./row-commands";

export const kNoGameText = "未选择游戏，无法自动入库，请先在左侧选择游戏";
export const kQueueNoticeMs = 5000;

// Shows a text on the browse screen's notice line for a time.
export type QueueNotify = (text: string, durationMs?: number) => void;

export interface DownloadQueueOptions {
  // The screen's notice line; without it the panel shows the queue's notices itself.
  notify?: QueueNotify;
  // The current site, for the panel's way back to it.
  site?: { name: string; url: string } | null;
  // Clears the address that the toolbar shows and navigates the browsing view to the site; without it the panel
  // navigates the view itself.
  onBackToSite?: () => void;
  // The controls of rows of another kind (`entry.kind` set), drawn by the part that owns that kind.
  renderKindControls?: (entry: DownloadEntry) => ReactNode;
}

export interface DownloadQueue {
  activeCount: number;
  entries: DownloadEntry[];
  site: { name: string; url: string } | null;
  // The queue's own notice, shown in the panel when the screen gave no notice line.
  notice: string | null;
  startDownload(url: string, metadata?: WebModMetadataInput | null): void;
  // A held row: 下载 fetches and imports it now, 忽略 drops it.
  confirmHeld(id: string): void;
  ignoreHeld(id: string): void;
  // Applies a change to the latest list (rows of other kinds come in through it).
  update(change: (entries: QueueEntries) => QueueEntries): void;
  remove(taskId: string): void;
  pause(taskId: string): void;
  resume(taskId: string): void;
  cancel(taskId: string): void;
  openFile(taskId: string): void;
  clearDone(): void;
  copyLink(url: string): void;
  launchTool(): void;
  backToSite(): void;
  renderKindControls?: (entry: DownloadEntry) => ReactNode;
}

export function useDownloadQueue(selectedGameId: string | null, options: DownloadQueueOptions = {}): DownloadQueue {
  // The list itself is read and written through the ref, so that every event works on the latest one; the state
  // only draws it.
  const list = useRef<QueueEntries>(new Map());
  const [entries, setEntries] = useState<QueueEntries>(list.current);
  const samples = useRef(new Map<string, SpeedSample>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  // Tasks the user cancelled: whatever the back end still reports about them changes nothing.
  const cancelled = useRef(new Set<string>());
  const gameId = useRef(selectedGameId);
  gameId.current = selectedGameId;
  const latest = useRef(options);
  latest.current = options;
  const [ownNotice, setOwnNotice] = useState<string | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const commit = useCallback((next: QueueEntries) => {
    if (next === list.current) return;
    list.current = next;
    setEntries(next);
  }, []);

  const notify = useCallback((text: string, durationMs = kQueueNoticeMs) => {
    const given = latest.current.notify;
    if (given) return given(text, durationMs);
    setOwnNotice(text);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setOwnNotice(null), durationMs);
  }, []);

  const dropTimer = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
  }, []);

  const remove = useCallback(
    (id: string) => {
      dropTimer(id);
      samples.current.delete(id);
      commit(withoutEntry(list.current, id));
    },
    [commit, dropTimer],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
      clearTimeout(noticeTimer.current);
    };
  }, []);

  const store: QueueStore = { list, commit, samples, timers, cancelled, dropTimer, remove };
  useDownloadEvents(store);

  const startDownload = useCallback(
    (url: string, metadata?: WebModMetadataInput | null) => {
      const game = gameId.current;
      if (!game) {
        notify(kNoGameText, kQueueNoticeMs);
        return;
      }
      const taskId = makeDownloadTaskId();
      samples.current.set(taskId, { t: Date.now(), bytes: 0, speed: 0 });
      commit(addEntry(list.current, startedEntry(taskId, url, metadata)));
      downloadModAndImport(url, game, metadata ?? null, taskId).catch((error: unknown) => {
        console.error("下载入库失败", error);
        if (cancelled.current.has(taskId)) return;
        commit(applyStartFailure(list.current, taskId, errorText(error, String(error))));
      });
    },
    [commit, notify],
  );

  // A download button in the browsing view (or a catalogue card's resolved file): into the game selected now.
  useEventSubscription("browse-download-clicked", (event) => {
    if (!event?.url) return;
    startDownload(event.url, {
      name: event.name ?? null,
      description: event.description ?? null,
      imageUrl: event.imageUrl ?? null,
      pageUrl: event.pageUrl ?? null,
    });
  });

  // A download that the page started without the user's click: a row that waits for 下载, one per download.
  const heldCount = useRef(0);
  useEventSubscription("browse-download-held", (event) => {
    if (!event?.url) return;
    heldCount.current += 1;
    commit(addEntry(list.current, heldEntry(`held-${heldCount.current}`, event)));
  });

  const confirmHeld = useCallback(
    (id: string) => {
      const entry = list.current.get(id);
      if (!entry || entry.status !== "held" || !entry.url) return;
      if (!gameId.current) return notify(kNoGameText, kQueueNoticeMs);
      remove(id);
      startDownload(entry.url, { name: entry.name, description: null, imageUrl: null, pageUrl: null });
    },
    [notify, remove, startDownload],
  );

  const entryList = useMemo(() => Array.from(entries.values()), [entries]);

  return {
    activeCount: activeCount(entries),
    entries: entryList,
    site: options.site ?? null,
    notice: options.notify ? null : ownNotice,
    startDownload,
    confirmHeld,
    ignoreHeld: remove,
    update: (change) => commit(change(list.current)),
    remove,
    ...rowCommands(store, notify, latest),
    renderKindControls: options.renderKindControls,
  };
}
