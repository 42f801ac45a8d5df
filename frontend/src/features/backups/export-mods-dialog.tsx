// Packs the checked mods of the selected game into one ZIP file at a place the user chooses.
import { useState } from "react";
import "./backups.css";
import { exportEnabledMods } from "../../client/commands";
import { pickSaveZip } from "../../client/pickers";
import type { GameView, ModRecord } from "../../client/types";
import { PrimaryButton, SecondaryButton } from "../../components/ui/buttons";
import { ModalLayer } from "../../components/ui/modal-layer";
import { MovableModal } from "../../components/ui/movable-modal";
import { useRootActions } from "../../lib/root-actions";
import { withZipEnding } from "./backup-model";

export interface ExportModsDialogProps {
  game: GameView | null;
  mods: readonly ModRecord[];
  // The file names checked in the mod list; names no longer in the list are left out.
  checkedFileNames: readonly string[];
  onClose: () => void;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function ExportModsDialog({ game, mods, checkedFileNames, onClose }: ExportModsDialogProps) {
  const root = useRootActions();
  const [targetPath, setTargetPath] = useState("");
  const [exporting, setExporting] = useState(false);
  const present = new Set(mods.map((mod) => mod.fileName));
  const selected = checkedFileNames.filter((name) => present.has(name));
  const gameName = game?.name ?? "";
  const notify = (message: string, tone: "success" | "error") => root.notify(message, tone, "mod");

  const choose = async () => {
    const chosen = await pickSaveZip("选择 MOD 导出位置", `${gameName}-mods.zip`);
    if (chosen) setTargetPath(withZipEnding(chosen));
  };

  const start = async () => {
    if (!game) return notify("当前没有选中的游戏。", "error");
    if (targetPath.trim() === "") return notify("请先选择导出目标路径。", "error");
    setExporting(true);
    try {
      const answer = await exportEnabledMods(game.id, targetPath.trim(), selected);
      setTargetPath("");
      onClose();
      notify(text(answer?.path) ? `已导出：${text(answer?.path)}` : text(answer?.message), "success");
    } catch {
      notify("导出失败。", "error");
    } finally {
      setExporting(false);
    }
  };

  return (
    <ModalLayer onClose={exporting ? () => undefined : onClose}>
      <MovableModal title={`导出 MOD · ${gameName}`} width={620} onClose={onClose} closeDisabled={exporting}>
        <div className="mod-form">
          <p className="mod-form__text">选择导出 ZIP 的保存位置，将打包当前勾选的 {selected.length} 个 MOD。</p>
          <div className="text-field">
            <span className="text-field__label">导出目标路径</span>
            <span className="export-dialog__path">{targetPath || "未选择导出位置"}</span>
          </div>
          <div className="mod-form__buttons">
            <SecondaryButton label="选择位置" disabled={exporting} onClick={() => void choose()} />
            <SecondaryButton label="取消" disabled={exporting} onClick={onClose} />
            <PrimaryButton
              label={exporting ? "导出中..." : "开始导出"}
              disabled={exporting || targetPath.trim() === ""}
              onClick={() => void start()}
            />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
