// The install rules editor above a game dialog: pattern → folder rows, the pak numbering and the Paradox mode.
// Every edit goes back to the game dialog at once; nothing is stored until that dialog is saved.
import { useState } from "react";
import type { ImportInstallRules } from "../../generated/commands";
import { PrimaryButton, SecondaryButton } from "../../components/ui/buttons";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import { ModalLayer } from "../../components/ui/modal-layer";
import { MovableModal } from "../../components/ui/movable-modal";
import type { AskRequest } from "../../lib/root-actions";
import { draftFromRules, rulesFromDraft, type RulesDraft } from "../../lib/install-rules";
import { InstallRuleRows, PakRuleSection, ParadoxModeSection } from "./rules-editor-sections";

export interface RulesEditorDialogProps {
  rules: ImportInstallRules;
  // The catalogue entry's rules; with them the editor offers to go back to them.
  backendRules: ImportInstallRules | null;
  onChange: (rules: ImportInstallRules) => void;
  onClose: () => void;
}

// The pak flag of stored rules is kept, so that a user who turned the backend's pak rule off keeps it off.
function startDraft(rules: ImportInstallRules): RulesDraft {
  const draft = draftFromRules(rules);
  return { ...draft, pak: { ...draft.pak, userSet: rules.pakSequenceUserSet === true } };
}

// The question before going back to the backend's rules: what it gives up, counted by kind.
function restoreDescription(draft: RulesDraft): string {
  const count = (values: string[]) => values.filter((value) => value.trim() !== "").length;
  const state = (on: boolean) => (on ? "已启用" : "未启用");
  return [
    "这会把下面几类规则全部退回后台下发的版本，你在本地改过的设计会被放弃：",
    `· 自定义 Mod 格式 / 安装路径：${count(draft.installRows.map((row) => row.filePattern))} 条`,
    `· 拆分规则：${count(draft.splitRows.map((row) => row.pattern))} 条（不在这个窗口里显示，也会一起恢复）`,
    `· 纯净基线：${count(draft.baselineRows.map((row) => row.relativePath))} 条（同上）`,
    `· pak 序列规则：${state(draft.pak.enabled)}`,
    `· P社 游戏模式：${state(draft.paradox.enabled)}`,
    "",
    "恢复只是把界面改回后台的值：关掉这个窗口后还要点外层「保存」才会写进本地配置，",
    "在那之前点「取消」都还来得及。",
  ].join("\n");
}

export function RulesEditorDialog({ rules, backendRules, onChange, onClose }: RulesEditorDialogProps) {
  const [draft, setDraft] = useState<RulesDraft>(() => startDraft(rules));
  const [restored, setRestored] = useState(false);
  const [confirmation, setConfirmation] = useState<AskRequest | null>(null);
  const update = (next: RulesDraft) => {
    setDraft(next);
    onChange(rulesFromDraft(next));
  };
  const editRows = (installRows: RulesDraft["installRows"]) =>
    update({ ...draft, installRows, flags: { ...draft.flags, install: true } });
  const { pak } = draft;
  const setPak = (patch: Partial<RulesDraft["pak"]>) => update({ ...draft, pak: { ...pak, ...patch, userSet: true } });

  const askRestore = () =>
    setConfirmation({
      title: "恢复后台规则？",
      confirmLabel: "恢复后台规则",
      description: restoreDescription(draft),
      action: () => {
        const fromBackend = draftFromRules(backendRules);
        update({ ...fromBackend, flags: { install: false, split: false, baseline: false } });
        setRestored(true);
      },
    });

  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title="自定义 Mod 安装规则" width={780} onClose={onClose}>
        <div className="rules-editor">
          <PakRuleSection pak={pak} setPak={setPak} />
          <ParadoxModeSection paradox={draft.paradox} onChange={(paradox) => update({ ...draft, paradox })} />
          <p className="mod-form__hint">
            匹配优先级：文件夹 ＞ 扩展名 ＞ * 通配符 ＞ 默认根目录
            <br />
            （文件夹规则：深层＞浅层，同深时靠前＞靠后。）
            <br />* 表示所有 MOD，多填用英文逗号或 | 分隔。
          </p>
          {backendRules ? (
            <SecondaryButton label="恢复后台规则" onClick={askRestore} />
          ) : null}
          {restored ? (
            <p className="mod-form__hint">
              已恢复成<strong>后台下发的规则</strong>。这个窗口里的改动都还没保存 —— 关掉它，再点外层「保存」才会写进本地配置。
            </p>
          ) : null}
          <InstallRuleRows rows={draft.installRows} onChange={editRows} />
          <p className="mod-form__hint">路径相对于游戏根目录；留空时将安装到游戏根目录。</p>
          <div className="mod-form__buttons">
            <PrimaryButton label="完成" onClick={onClose} />
          </div>
        </div>
      </MovableModal>
      {confirmation ? <ConfirmDialog request={confirmation} onClose={() => setConfirmation(null)} /> : null}
    </ModalLayer>
  );
}
