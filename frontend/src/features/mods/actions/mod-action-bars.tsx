// The selection bar's batch buttons and the action row under the list.
import { ToolbarButton, type ConflictAlertLevel } from "../../../components/ui/toolbar-button";

export type BatchAction = "enable" | "disable" | "delete";

export interface ModSelectionBarProps {
  count: number;
  batchAction: BatchAction | null;
  typeChangeRunning: boolean;
  canEnable: boolean;
  onBatch: (action: BatchAction) => void;
  onChangeType: () => void;
}

export function ModSelectionBar(props: ModSelectionBarProps) {
  if (props.count === 0) return null;
  const running = props.batchAction !== null;
  return (
    <div className="mod-selection-bar" role="toolbar" aria-label="批量操作">
      <span className="mod-selection-bar__count">已选择 {props.count} 个 MOD</span>
      <ToolbarButton
        label={props.batchAction === "enable" ? "启用中..." : "批量启用"}
        title={props.canEnable ? "批量启用" : "请先配置游戏启动路径"}
        disabled={running || !props.canEnable}
        onClick={() => props.onBatch("enable")}
      />
      <ToolbarButton
        label={props.batchAction === "disable" ? "禁用中..." : "批量禁用"}
        disabled={running}
        onClick={() => props.onBatch("disable")}
      />
      <ToolbarButton
        label={props.typeChangeRunning ? "修改中..." : "批量改类型"}
        disabled={running || props.typeChangeRunning}
        onClick={props.onChangeType}
      />
      <ToolbarButton
        label={props.batchAction === "delete" ? "删除中..." : "批量删除"}
        disabled={running}
        onClick={() => props.onBatch("delete")}
      />
    </div>
  );
}

export interface ModActionRowProps {
  alertLevel: ConflictAlertLevel;
  checking: boolean;
  importing: boolean;
  restoring: boolean;
  restoringBaseline: boolean;
  launching: boolean;
  onCheckConflicts: () => void;
  onImport: () => void;
  onBackupSaves: () => void;
  onExportMods: () => void;
  onRestoreEnvironment: () => void;
  onRestoreBaseline: () => void;
  onLaunch: () => void;
}

export function ModActionRow(props: ModActionRowProps) {
  return (
    <div className="mod-action-row">
      <ToolbarButton
        label={props.checking ? "检测中..." : "检测冲突"}
        alertLevel={props.alertLevel}
        disabled={props.checking}
        onClick={props.onCheckConflicts}
      />
      <ToolbarButton label={props.importing ? "导入中..." : "导入MOD"} disabled={props.importing} onClick={props.onImport} />
      <ToolbarButton label="备份存档" onClick={props.onBackupSaves} />
      <ToolbarButton label="导出MOD" onClick={props.onExportMods} />
      <ToolbarButton
        label={props.restoring ? "卸载中..." : "卸载所有MOD"}
        disabled={props.restoring}
        onClick={props.onRestoreEnvironment}
      />
      <ToolbarButton
        label={props.restoringBaseline ? "恢复中..." : "恢复纯净化"}
        disabled={props.restoringBaseline}
        onClick={props.onRestoreBaseline}
      />
      <ToolbarButton label={props.launching ? "启动中..." : "启动游戏"} disabled={props.launching} onClick={props.onLaunch} />
    </div>
  );
}
