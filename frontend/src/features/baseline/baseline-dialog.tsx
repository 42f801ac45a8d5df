// The folders a pure baseline covers, edited as rows, and the button that saves the rules and makes the baseline.
import { useState } from "react";
import { ChoiceList, type ChoiceOption } from "../../components/ui/choice-list";
import type { ImportInstallRules } from "../../generated/commands";
import { PrimaryButton, SecondaryButton } from "../../components/ui/buttons";
import { ModalLayer } from "../../components/ui/modal-layer";
import { MovableModal } from "../../components/ui/movable-modal";
import {
  baselineFooterText,
  classifyBaselinePath,
  outsideFoldersText,
  pathSystemOf,
  summariseBaselinePaths,
} from "../../lib/baseline-paths";
import { usePathSeparator } from "../../lib/path-text";
import { useRootActions } from "../../lib/root-actions";
import { draftFromRules, newBaselineRowId, rulesFromDraft, type BaselineMode, type BaselineRow } from "../../lib/install-rules";
import { useEstablishBaseline } from "./use-baseline-flows";

export interface BaselineDialogProps {
  gameId: string;
  rules: ImportInstallRules;
  onChange: (rules: ImportInstallRules) => void;
  onClose: () => void;
  // A saved local game with a game folder; without one the baseline cannot be made.
  canEstablish: boolean;
}

const kModes: ChoiceOption<BaselineMode>[] = [
  { value: "empty", label: "空（恢复时保持空）" },
  { value: "snapshot", label: "完整缓存（恢复原内容）" },
];

export function BaselineDialog({ gameId, rules, onChange, onClose, canEstablish }: BaselineDialogProps) {
  const root = useRootActions();
  const system = pathSystemOf(usePathSeparator() === "/" ? "linux" : "windows");
  const [rows, setRows] = useState<BaselineRow[]>(() => draftFromRules(rules).baselineRows);
  const establish = useEstablishBaseline(root);

  // Only the baseline class changes here; the other classes and their flags go back as they came.
  const withRows = (next: BaselineRow[]): ImportInstallRules => ({
    ...rules,
    pureBaselineRules: rulesFromDraft({ ...draftFromRules(null), baselineRows: next }, system).pureBaselineRules,
    pureBaselineRulesUserSet: true,
  });
  const update = (next: BaselineRow[]) => {
    setRows(next);
    onChange(withRows(next));
  };
  const change = (id: string, patch: Partial<BaselineRow>) =>
    update(rows.map((row) => (row.id === id ? { ...row, ...patch } : row)));

  const summary = summariseBaselinePaths(rows.map((row) => row.relativePath), system);
  const footer = baselineFooterText(summary);
  const anyFolder = rows.some((row) => row.relativePath.trim() !== "");
  const disabled = establish.busy || !canEstablish || !anyFolder || summary.invalid.length > 0;

  const runEstablish = async () => {
    if (await establish.run(gameId || null, withRows(rows))) onClose();
  };
  const start = () => {
    if (summary.outside.length === 0) return void runEstablish();
    root.ask({
      title: "确认包含游戏目录之外的文件夹？",
      description: [
        outsideFoldersText(summary.outside),
        "",
        "这些目录会在「恢复纯净化」时被清空或整体还原（按各自的恢复方式），",
        "请逐条核对盘符和目录名，确认没有填错。",
      ].join("\n"),
      confirmLabel: "确认，建立基线",
      danger: true,
      action: runEstablish,
    });
  };

  return (
    <ModalLayer onClose={establish.busy ? () => undefined : onClose}>
      <MovableModal title="建立纯净基线" width={780} onClose={onClose} closeDisabled={establish.busy}>
        <div className="baseline-dialog">
          <p>只处理下列目录，不会备份整个游戏。</p>
          <p>
            <strong>相对路径</strong> = 游戏根目录内的文件夹（如 mods）；<strong>绝对路径</strong> =
            游戏根目录之外的文件夹（如 E:\某目录，给装到游戏外面的 MOD 用）。
          </p>
          <p>
            <strong>恢复为空</strong>：恢复时清空目录并保留空文件夹；<strong>完整缓存</strong>
            ：建立时缓存当前完整内容，恢复时先删除现有目录再复制回原始内容。
          </p>
          <div className="rules-table__head">
            <span>MOD 目录（游戏内相对 / 游戏外绝对）</span>
            <span>恢复方式</span>
            <button
              type="button"
              title="添加纯净基线规则"
              onClick={() => update([...rows, { id: newBaselineRowId(), relativePath: "", mode: "empty" }])}
            >
              +
            </button>
          </div>
          {rows.length === 0 ? <p>暂无规则，点击右上角 + 添加。</p> : null}
          {rows.map((row) => {
            const sorted = classifyBaselinePath(row.relativePath, system);
            return (
              <div key={row.id} className="rules-table__row">
                <div>
                  <input
                    aria-label="纯净基线目录"
                    className={sorted.kind === "invalid" ? "input--invalid" : undefined}
                    value={row.relativePath}
                    placeholder="游戏内：mods / bin/x64/mods；游戏外：E:\某目录"
                    onChange={(event) => change(row.id, { relativePath: event.target.value })}
                  />
                  {sorted.kind === "invalid" ? <p className="rules-table__hint">{sorted.hint}</p> : null}
                  {sorted.kind === "outside" ? <p className="rules-table__hint">游戏外（绝对路径）：{sorted.hint}</p> : null}
                </div>
                <span aria-hidden="true">→</span>
                <ChoiceList value={row.mode} options={kModes} onChange={(mode) => change(row.id, { mode })} />
                <button type="button" title="删除规则" onClick={() => update(rows.filter((other) => other.id !== row.id))}>
                  −
                </button>
              </div>
            );
          })}
          <p className="mod-form__hint">
            建立前请先卸载所有 MOD；完整缓存会保存在管理器中，之后每次恢复都可重复使用。{footer}
          </p>
          {summary.invalid.length > 0 ? (
            <p className="rules-table__hint">有路径含 “..”，可能指向意料之外的目录，已被拒绝：{summary.invalid.join("、")}</p>
          ) : null}
          {!canEstablish ? <p className="rules-table__hint">请先保存游戏配置并设置有效的游戏根目录，然后才能建立纯净基线。</p> : null}
          <div className="mod-form__buttons">
            <SecondaryButton label="取消" disabled={establish.busy} onClick={onClose} />
            <PrimaryButton label={establish.busy ? "建立中..." : "建立/更新基线"} disabled={disabled} onClick={start} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
