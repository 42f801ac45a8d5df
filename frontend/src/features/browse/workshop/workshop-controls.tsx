// The controls of a Workshop row in the download queue.
import type { DownloadEntry } from "../queue";
import type { WorkshopTasks } from "./use-workshop-tasks";

export function WorkshopRowControls({ entry, tasks }: { entry: DownloadEntry; tasks: WorkshopTasks }) {
  const buttons = [];
  if (entry.status === "downloading")
    buttons.push(
      <button key="cancel" type="button" onClick={() => tasks.cancel(entry)}>
        取消
      </button>,
    );
  if (entry.status === "error" && entry.wsRequest)
    buttons.push(
      <button key="retry" type="button" onClick={() => tasks.retry(entry)}>
        重试
      </button>,
    );
  if (entry.status === "error" && !tasks.account)
    buttons.push(
      <button key="login" type="button" title="登录拥有该游戏的 Steam 账号，成功后会自动重试本任务" onClick={tasks.openLogin}>
        登录 Steam
      </button>,
    );
  if (entry.status === "done" && entry.localPath)
    buttons.push(
      <button key="open" type="button" onClick={() => tasks.openFolder(entry)}>
        打开目录
      </button>,
      <button key="import" type="button" onClick={() => tasks.importItem(entry)}>
        导入当前游戏
      </button>,
    );
  if (buttons.length === 0) return null;
  return <div className="download-queue-row__controls">{buttons}</div>;
}
