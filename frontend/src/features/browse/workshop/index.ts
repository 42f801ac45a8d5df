// Steam Workshop tasks in the download queue and the Steam login dialog.
export { SteamLoginDialog } from "./steam-login-dialog";
export { useWorkshopTasks } from "./use-workshop-tasks";
export type { WorkshopTasks, WorkshopTasksOptions } from "./use-workshop-tasks";
export { WorkshopRowControls } from "./workshop-controls";
