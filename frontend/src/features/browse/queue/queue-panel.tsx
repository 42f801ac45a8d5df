// The download queue's toggle in the site row and its panel over the browsing area.
import type { JSX } from "react";
import { isDesktopShell } from "../../../client/core";
import {
  addressWithoutScheme,
  entryPercent,
  heldSourceText,
  progressText,
  siteShortName,
  statusMark,
  statusText,
  type DownloadEntry,
} from "./queue-model";
import type { DownloadQueue } from "./use-download-queue";
import "./queue.css";
import { Rocket } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";

export function DownloadQueueButton({ queue, open, onToggle }: { queue: DownloadQueue; open: boolean; onToggle: () => void }): JSX.Element {
  if (!isDesktopShell()) return <></>;
  const busy = queue.activeCount > 0;
  const badge = busy ? queue.activeCount : queue.entries.length;
  return (
    <button
      type="button"
      className={`download-queue-toggle${busy ? " download-queue-toggle--busy" : ""}${open ? " download-queue-toggle--open" : ""}`}
      aria-pressed={open}
      onClick={onToggle}
    >
      <span className="download-queue-toggle__arrow" aria-hidden="true">
        ⬇
      </span>{" "}
      <span>下载队列</span>
      <span className="download-queue-toggle__badge" data-testid="download-queue-badge">
        {badge}
      </span>
    </button>
  );
}

export function DownloadQueuePanel({ queue, open, onClose }: { queue: DownloadQueue; open: boolean; onClose: () => void }): JSX.Element | null {
  if (!open) return null;
  const site = queue.site;
  return (
    <section className="download-queue-panel" data-panel="download-queue" aria-label="下载队列">
      <header className="download-queue-panel__head">
        <div className="download-queue-panel__title">
          <strong>下载队列</strong>
          {queue.activeCount > 0 ? <span className="download-queue-panel__count">{queue.activeCount} 个进行中</span> : null}
        </div>
        <div className="download-queue-panel__actions">
          {site ? (
            <button
              type="button"
              title={`返回 ${site.name}`}
              onClick={() => {
                onClose();
                queue.backToSite();
              }}
            >
              ← 返回{siteShortName(site.name)}
            </button>
          ) : null}
          <button type="button" onClick={queue.clearDone}>
            清除已完成
          </button>
          <button
            type="button"
            title="启动 PCL（Plain Craft Launcher）：它的多线程下载引擎比内置引擎快，可配合「复制链接」使用"
            onClick={queue.launchTool}
          >
            <IconLabel icon={Rocket}>打开 PCL</IconLabel>
          </button>
          <button type="button" title="收起" onClick={onClose}>
            收起 ▴
          </button>
        </div>
      </header>
      {queue.notice ? (
        <p className="download-queue-panel__notice" role="status">
          {queue.notice}
        </p>
      ) : null}
      {queue.entries.length === 0 ? (
        <p className="download-queue-panel__empty">暂无下载任务</p>
      ) : (
        <ul className="download-queue-panel__rows">
          {queue.entries.map((entry) => (
            <QueueRow key={entry.id} entry={entry} queue={queue} />
          ))}
        </ul>
      )}
    </section>
  );
}

function QueueRow({ entry, queue }: { entry: DownloadEntry; queue: DownloadQueue }) {
  const percent = entryPercent(entry);
  const ended = entry.status === "done" || entry.status === "error";
  const beside = progressText(entry);
  return (
    <li className={`download-queue-row download-queue-row--${entry.status}`} data-task-id={entry.id}>
      <div className="download-queue-row__head">
        <span className="download-queue-row__mark" aria-hidden="true">
          {statusMark(entry)}
        </span>
        <div className="download-queue-row__text">
          <span className="download-queue-row__name" title={entry.name}>
            {entry.name}
          </span>
          {entry.status === "held" ? (
            <span className="download-queue-row__description" title={entry.pageUrl ?? undefined}>
              {heldSourceText(entry)}
            </span>
          ) : null}
          {entry.description ? (
            <span className="download-queue-row__description" title={entry.description}>
              {entry.description}
            </span>
          ) : null}
        </div>
        {ended ? (
          <button type="button" className="download-queue-row__remove" title="移除" onClick={() => queue.remove(entry.id)}>
            ×
          </button>
        ) : null}
      </div>
      {entry.status === "held" ? null : (
        <div className="download-queue-row__bar" role="progressbar" aria-valuenow={percent ?? undefined} aria-valuemin={0} aria-valuemax={100}>
          {percent === null ? (
            <span className="download-queue-row__fill download-queue-row__fill--sweep" />
          ) : (
            <span className="download-queue-row__fill" style={{ width: `${percent}%` }} />
          )}
        </div>
      )}
      <div className="download-queue-row__status">
        <span className="download-queue-row__stage">{statusText(entry)}</span>
        {beside ? <span className="download-queue-row__progress">{beside}</span> : null}
      </div>
      {entry.url ? (
        <div className="download-queue-row__link">
          <span>直链</span>
          <span className="download-queue-row__address" title={entry.url}>
            {addressWithoutScheme(entry.url)}
          </span>
          <button type="button" title="复制下载直链" onClick={() => queue.copyLink(entry.url ?? "")}>
            复制
          </button>
        </div>
      ) : null}
      {entry.kind ? (
        queue.renderKindControls?.(entry) ?? null
      ) : (
        <HttpControls entry={entry} queue={queue} />
      )}
    </li>
  );
}

function HttpControls({ entry, queue }: { entry: DownloadEntry; queue: DownloadQueue }) {
  if (entry.status === "held")
    return (
      <div className="download-queue-row__controls">
        <button type="button" onClick={() => queue.confirmHeld(entry.id)}>
          下载
        </button>
        <button type="button" onClick={() => queue.ignoreHeld(entry.id)}>
          忽略
        </button>
      </div>
    );
  if (entry.status === "downloading")
    return (
      <div className="download-queue-row__controls">
        {entry.paused ? (
          <button type="button" onClick={() => queue.resume(entry.id)}>
            ▶ 继续
          </button>
        ) : (
          <button type="button" onClick={() => queue.pause(entry.id)}>
            ⏸ 暂停
          </button>
        )}
        <button type="button" onClick={() => queue.cancel(entry.id)}>
          ✕ 取消
        </button>
      </div>
    );
  if (entry.status === "done")
    return (
      <div className="download-queue-row__controls">
        <button type="button" onClick={() => queue.openFile(entry.id)}>
          📂 打开文件
        </button>
        <button type="button" onClick={() => queue.remove(entry.id)}>
          移除
        </button>
      </div>
    );
  if (entry.status === "error")
    return (
      <div className="download-queue-row__controls">
        <button type="button" onClick={() => queue.remove(entry.id)}>
          移除
        </button>
      </div>
    );
  return null;
}
