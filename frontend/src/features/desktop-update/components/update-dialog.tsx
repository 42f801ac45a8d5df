// The dialog of an offered desktop release: what it brings, the download's progress, and the install button.
import { PrimaryButton, SecondaryButton } from "../../../components/ui/buttons";
import { formatByteSize } from "../../../components/ui/byte-size";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import { isUpdateBusy, type DesktopUpdateState } from "../hooks/use-desktop-update";

export interface UpdateProgress {
  label: string;
  value: string;
  barPercent: number;
}

export function updateProgress(state: DesktopUpdateState): UpdateProgress | null {
  if (state.status !== "downloading" && state.status !== "installing") return null;
  if (state.status === "installing") return { label: "正在启动安装程序...", value: "100%", barPercent: 100 };
  const total = state.totalBytes ?? state.update?.fileSize ?? null;
  if (total !== null && total > 0) {
    const percent = Math.min(100, Math.round((state.downloadedBytes * 100) / total));
    return { label: "正在下载更新...", value: `${percent}%`, barPercent: percent };
  }
  // Without a known total the bar shows that something is happening, not how much.
  return { label: "正在下载更新...", value: formatByteSize(state.downloadedBytes), barPercent: 12 };
}

export function installLabel(state: DesktopUpdateState): string {
  switch (state.status) {
    case "checking":
      return "确认版本中...";
    case "downloading":
      return "下载中...";
    case "installing":
      return "安装中...";
    default:
      return "下载并安装";
  }
}

function releaseDate(date: string): string {
  const parsed = new Date(date);
  return Number.isNaN(parsed.getTime()) ? date : parsed.toLocaleString("zh-CN", { hour12: false });
}

export interface UpdateDialogProps {
  state: DesktopUpdateState;
  blocked: boolean;
  onInstall: () => void;
  onClose: () => void;
}

export function UpdateDialog({ state, blocked, onInstall, onClose }: UpdateDialogProps) {
  const { update } = state;
  const busy = isUpdateBusy(state.status);
  // Closing mid-download would hide the only view of an install that is still running.
  const close = () => {
    if (!busy) onClose();
  };
  const progress = updateProgress(state);
  const notes = update?.body?.trim() ?? "";
  let line = `当前版本 V${update?.currentVersion || "-"}`;
  if (update?.date) line += ` · 发布于 ${releaseDate(update.date)}`;
  if (update?.fileSize) line += ` · ${formatByteSize(update.fileSize)}`;
  return (
    <ModalLayer onClose={close} closeOnBackdrop={!busy}>
      <MovableModal title="桌面应用更新" width={600} onClose={close} closeDisabled={busy}>
        <div className="update-dialog" data-testid="update-dialog">
          <h2 className="update-dialog__heading">
            发现新版本 V{update?.version ?? "-"} <span className="badge">可更新</span>
          </h2>
          <p className="update-dialog__line">{line}</p>
          <div className="update-dialog__notes">
            <div className="update-dialog__notes-title">更新内容</div>
            <pre>{notes || "本次版本包含功能优化和问题修复。"}</pre>
          </div>
          {progress ? (
            <div className="update-dialog__progress" data-testid="update-progress">
              <div className="update-dialog__progress-row">
                <span>{progress.label}</span>
                <span>{progress.value}</span>
              </div>
              <div className="update-dialog__bar">
                <div className="update-dialog__bar-fill" style={{ width: `${progress.barPercent}%` }} />
              </div>
            </div>
          ) : null}
          {blocked ? (
            <p className="update-dialog__blocked">当前有 MOD 文件任务正在执行。请等待任务完成后再安装更新，避免中断文件操作。</p>
          ) : null}
          {state.error ? <p className="update-dialog__error">更新失败：{state.error}</p> : null}
          <div className="update-dialog__buttons">
            <SecondaryButton label="稍后更新" disabled={busy} onClick={close} />
            <PrimaryButton label={installLabel(state)} disabled={busy || blocked || !update} onClick={onInstall} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
