// The result of a conflict check: which groups of mods write to the same game targets, and the alert switch.
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import { SwitchRow } from "../../../components/ui/switch-row";
import type { ModRecord } from "../../../client/types";
import "./conflicts-view.css";

export interface ConflictGroup {
  owners: string[];
  enabledOwners: string[];
}

export interface ConflictsViewProps {
  gameName: string;
  conflicts: ConflictGroup[];
  mods: ModRecord[];
  alertEnabled: boolean;
  onToggleAlert: (next: boolean) => void;
  onClose: () => void;
}

const kShownGroups = 80;

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

// The analysis answer as the view reads it; anything malformed reads as no conflicts.
export function conflictGroups(analysis: unknown): ConflictGroup[] {
  const list = (analysis as { conflicts?: unknown } | null | undefined)?.conflicts;
  if (!Array.isArray(list)) return [];
  return list.map((group: { owners?: unknown; enabledOwners?: unknown } | null) => ({
    owners: texts(group?.owners),
    enabledOwners: texts(group?.enabledOwners),
  }));
}

export function ConflictsView({ gameName, conflicts, mods, alertEnabled, onToggleAlert, onClose }: ConflictsViewProps) {
  // A mod deleted since the analysis is shown by its file name.
  const names = new Map(mods.map((mod) => [mod.fileName, typeof mod.name === "string" && mod.name ? mod.name : mod.fileName]));
  const involved = new Set(conflicts.flatMap((group) => group.owners)).size;
  const live = conflicts.filter((group) => group.enabledOwners.length > 1).length;
  const shown = conflicts.slice(0, kShownGroups);

  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title="冲突检测结果" width={820} onClose={onClose}>
        <div className="conflicts-view">
          <div className="conflicts-view__head">
            <div className="conflicts-view__game">{gameName}</div>
            <SwitchRow
              title="红灯闪烁提醒"
              description="开启后，检测到 MOD 冲突时底栏「检测冲突」按钮会闪红灯提醒"
              checked={alertEnabled}
              onToggle={onToggleAlert}
            />
            <div className="conflicts-view__state">{alertEnabled ? "已开启" : "已关闭"}</div>
            <p className="conflicts-view__explain">
              冲突表示多个 MOD 会写入相同的游戏目标。启用时，后生效的 MOD 可能覆盖前一个 MOD，所以可能出现功能失效、贴图不对或游戏异常。
            </p>
          </div>
          <div className="conflicts-view__figures">
            <Figure label="冲突组" value={conflicts.length} />
            <Figure label="涉及 MOD" value={involved} />
            <Figure label="正在启用的冲突" value={live} />
          </div>
          {conflicts.length === 0 ? (
            <div className="conflicts-view__empty">没有发现 MOD 冲突。当前已启用 MOD 没有占用相同目标。</div>
          ) : (
            <ol className="conflicts-view__list" data-testid="conflict-groups">
              {shown.map((group, index) => {
                const enabled = new Set(group.enabledOwners);
                const both = group.enabledOwners.length > 1;
                return (
                  <li key={index} className="conflicts-view__group">
                    <div className="conflicts-view__group-head">
                      <span>冲突 MOD 组 {index + 1}</span>
                      <span className={`conflicts-view__tag conflicts-view__tag--${both ? "live" : "idle"}`}>
                        {both ? "多个已启用" : "未同时启用"}
                      </span>
                    </div>
                    <div className="conflicts-view__owners-label">涉及的 MOD</div>
                    <div className="conflicts-view__owners">
                      {group.owners.map((owner, at) => (
                        <span
                          key={`${owner}-${at}`}
                          className={`conflicts-view__chip ${enabled.has(owner) ? "conflicts-view__chip--enabled" : ""}`}
                        >
                          {names.get(owner) ?? owner}
                          {enabled.has(owner) ? "（已启用）" : ""}
                        </span>
                      ))}
                    </div>
                    <div className="conflicts-view__advice">建议只保留其中一个 MOD 启用，或确认它们的安装顺序是否符合作者说明。</div>
                  </li>
                );
              })}
            </ol>
          )}
          {conflicts.length > kShownGroups ? (
            <div className="conflicts-view__more">
              结果较多，当前先显示前 {kShownGroups} 组。可以根据 MOD 名逐步处理。
            </div>
          ) : null}
          <div className="conflicts-view__actions">
            <button type="button" className="button button--primary" onClick={onClose}>
              我知道了
            </button>
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}

function Figure({ label, value }: { label: string; value: number }) {
  return (
    <div className="conflicts-view__figure">
      <div className="conflicts-view__figure-value">{value}</div>
      <div className="conflicts-view__figure-label">{label}</div>
    </div>
  );
}
