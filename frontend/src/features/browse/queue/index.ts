// The download queue of the browse screen: the entries and their events (use-download-queue), the toggle in the
// site row and the panel over the browsing area (queue-panel).
export { DownloadQueueButton, DownloadQueuePanel } from "./queue-panel";
export { useDownloadQueue } from "./use-download-queue";
export type { DownloadQueue, DownloadQueueOptions, QueueNotify } from "./use-download-queue";
export type { DownloadEntry, DownloadStatus, QueueEntries } from "./queue-model";
