// The desktop settings: window behaviour, the data storage folder and the logs, then whatever card the root
// hands in below them (the appearance panel). The screen renders the cached shell state and hands every change
// to the root's settings actions; it keeps nothing but the storage entry.
import { useEffect, useState, type ReactNode } from "react";
import { pickFolder } from "../../../client/pickers";
import type { DesktopShellState } from "../../../client/types";
import { LoadingCard } from "../../../components/ui/loading-card";
import { SectionFrame } from "../../../components/ui/section-frame";
import { SwitchRow } from "../../../components/ui/switch-row";
import { useRootActions } from "../../../lib/root-actions";
import { useTrayVisible } from "../api/tray-queries";
import { useLogDirPath } from "../api/log-queries";
import type { SettingsActions } from "../hooks/use-settings-actions";
import "../settings.css";

export interface SettingsScreenProps {
  shellState: DesktopShellState | undefined;
  actions: SettingsActions;
  // The appearance panel, which follows the three cards.
  appearance?: ReactNode;
}

const kWindowSwitches = [
  { title: "关闭时最小化到托盘", description: "关闭主窗口时隐藏到系统托盘。", key: "closeToTray" },
  { title: "启动时最小化", description: "启动后不主动弹出主窗口。", key: "startMinimized" },
  { title: "开机启动", description: "通过系统的自启动项控制开机启动。", key: "launchOnStartup" },
] as const;

// The close switch's description where no tray icon shows: closing then minimises the window.
export const kNoTrayDescription = "当前桌面没有托盘，关闭时将最小化窗口。";

function Card({ title, description, children, testId }: { title: string; description?: string; children: ReactNode; testId: string }) {
  return (
    <section className="settings-card" data-testid={testId}>
      <header className="settings-card__header">
        <h2 className="settings-card__title">{title}</h2>
        {description ? <p className="settings-card__description">{description}</p> : null}
      </header>
      {children}
    </section>
  );
}

// The folder a storage request names, as the back end stores it: null is the default data folder.
const storageTarget = (folder: string | null | undefined): string | null => (folder ? folder : null);

export function storageMoveRequest(from: string, to: string | null) {
  return {
    title: "更改数据保存路径",
    description: `将把已有托管数据从「${from}」迁移到「${to ?? "默认数据目录"}」。迁移期间请不要关闭程序。`,
    confirmLabel: "确认迁移",
    danger: true,
  };
}

interface StorageCardProps {
  // The folder set in the settings (null: the default data folder), and the one actually in use.
  configured: string | null;
  resolved: string | null;
  // KORVEL_STORAGE_DIR fixes the folder: it is shown, and nothing offers to change it.
  fromEnvironment: boolean;
  actions: SettingsActions;
}

function StorageCard({ configured, resolved, fromEnvironment, actions }: StorageCardProps) {
  const { openPath, ask } = useRootActions();
  const [entry, setEntry] = useState(configured ?? "");
  const busy = actions.storageBusy;
  const locked = busy || fromEnvironment;
  useEffect(() => setEntry(configured ?? ""), [configured]);

  // Moving the data is never a side effect of pressing a button on a field as it was shown: a request that
  // names the folder already set does nothing, and any other asks first, naming both folders.
  const requestMove = (folder: string | null) => {
    const target = storageTarget(folder);
    if (target === storageTarget(configured)) return;
    ask({
      ...storageMoveRequest(resolved || configured || "默认数据目录", target),
      action: () => actions.updateStorageRoot(target),
    });
  };

  const choose = async () => {
    const folder = await pickFolder("选择数据保存路径");
    if (!folder) return;
    setEntry(folder);
    // The folder as chosen, not trimmed.
    requestMove(folder);
  };

  return (
    <Card
      testId="settings-storage"
      title="数据保存路径"
      description="用于保存导入的 MOD、备份和配置方案。修改后会迁移已有托管数据。"
    >
      <div className="settings-storage__row">
        <label className="text-field settings-storage__field">
          <span className="text-field__label">自定义保存目录</span>
          <input
            value={fromEnvironment ? (resolved ?? "") : entry}
            placeholder="留空使用默认数据目录"
            disabled={locked}
            onChange={(event) => setEntry(event.target.value)}
          />
        </label>
      </div>
      {fromEnvironment ? (
        <p className="settings-card__line" data-testid="storage-from-environment">
          由环境变量 KORVEL_STORAGE_DIR 指定
        </p>
      ) : null}
      <div className="settings-card__actions">
        <button type="button" className="button button--secondary" disabled={busy || !resolved} onClick={() => void openPath(resolved)}>
          打开目录
        </button>
        <button type="button" className="button button--secondary" disabled={locked} onClick={() => void choose()}>
          选择目录
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={locked}
          onClick={() => requestMove(entry.trim() || null)}
        >
          {busy ? "保存中..." : "保存"}
        </button>
        <button type="button" className="button button--secondary" disabled={locked} onClick={() => requestMove(null)}>
          恢复默认
        </button>
      </div>
      <p className="settings-card__line" data-testid="storage-resolved">
        当前生效路径：{resolved || "未解析"}
      </p>
    </Card>
  );
}

function LogCard({ actions }: { actions: SettingsActions }) {
  const logDir = useLogDirPath().data;
  const busy = actions.logBusy;
  return (
    <Card
      testId="settings-logs"
      title="日志"
      description="出现问题时，可以打开日志目录查看，或一键导出整个日志包给开发者排查。"
    >
      <div className="settings-card__actions">
        <button type="button" className="button button--secondary" disabled={busy || !logDir} onClick={() => void actions.openLogFolder()}>
          打开日志目录
        </button>
        <button type="button" className="button button--primary" disabled={busy} onClick={() => void actions.exportLogFiles()}>
          {busy ? "导出中..." : "导出日志"}
        </button>
      </div>
      {logDir ? <p className="settings-card__line">日志位置：{logDir}</p> : null}
    </Card>
  );
}

export function SettingsScreen({ shellState, actions, appearance }: SettingsScreenProps) {
  const settings = shellState?.settings;
  const noTray = useTrayVisible().data === false;
  return (
    <SectionFrame section="settings" title="设置">
      {!shellState || !settings ? (
        <LoadingCard />
      ) : (
        <div className="settings-cards">
          <Card testId="settings-window" title="桌面设置">
            {kWindowSwitches.map((row) => (
              <SwitchRow
                key={row.key}
                title={row.title}
                description={row.key === "closeToTray" && noTray ? kNoTrayDescription : row.description}
                checked={settings[row.key] === true}
                disabled={actions.settingsBusy}
                onToggle={() => void actions.updateSettings({ [row.key]: !settings[row.key] })}
              />
            ))}
          </Card>
          <StorageCard
            configured={settings.storageRootDir ?? null}
            resolved={shellState.resolvedStorageRootDir || null}
            fromEnvironment={shellState.storageRootFromEnvironment === true}
            actions={actions}
          />
          <LogCard actions={actions} />
          {appearance}
        </div>
      )}
    </SectionFrame>
  );
}
