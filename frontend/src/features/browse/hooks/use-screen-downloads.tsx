// The browse screen's downloads: the queue, which lives as long as the screen and whose back button returns the
// view to the current site, and the Workshop tasks, which fill the queue's Workshop rows and open the Steam login
// dialog when they need an account.
import { useDownloadQueue, type DownloadQueue, type QueueNotify } from "../queue";
import { useWorkshopTasks, WorkshopRowControls, type WorkshopTasks } from "../workshop";

export interface ScreenDownloadsInputs {
  selectedGameId: string | null;
  notify: QueueNotify;
  site: { name: string; url: string } | null;
  returnToSite: () => void;
  loginOpen: boolean;
  setLoginOpen: (open: boolean) => void;
}

export function useScreenDownloads(inputs: ScreenDownloadsInputs): { queue: DownloadQueue; workshop: WorkshopTasks } {
  const { selectedGameId, notify } = inputs;
  const queue = useDownloadQueue(selectedGameId, {
    notify,
    site: inputs.site,
    onBackToSite: inputs.returnToSite,
    renderKindControls: (entry) => <WorkshopRowControls entry={entry} tasks={workshop} />,
  });
  const workshop = useWorkshopTasks(queue, {
    selectedGameId,
    notify,
    loginOpen: inputs.loginOpen,
    setLoginOpen: inputs.setLoginOpen,
  });
  return { queue, workshop };
}
