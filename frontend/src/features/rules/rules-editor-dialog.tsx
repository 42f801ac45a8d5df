// The install rules editor above a game dialog: pattern → folder rows, the pak numbering and the Paradox mode.
// Every edit goes back to the game dialog at once; nothing is stored until that dialog is saved.
import { useState } from "react";
import { ChoiceList, type ChoiceOption } from "../../components/ui/choice-list";
import type { ImportInstallRules } from "../../generated/commands";
import { PrimaryButton, SecondaryButton } from "../../components/ui/buttons";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import { ModalLayer } from "../../components/ui/modal-layer";
import { MovableModal } from "../../components/ui/movable-modal";
import type { AskRequest } from "../../lib/root-actions";
import {
  draftFromRules,
  kParadoxGames,
  kPakPresetPattern,
  kPakPresetTemplate,
  newInstallRowId,
  pakTemplatePreview,
  rulesFromDraft,
  type RulesDraft,
} from "../../lib/install-rules";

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

// The Paradox games as choices: the current one ticked, those the launcher cannot switch tagged.
function paradoxOptions(value: string): ChoiceOption<string>[] {
  return kParadoxGames.map((game) => ({
    value: game.key,
    title: game.name,
    label: (
      <>
        {game.name}
        {game.key === value ? " ✓" : ""}
        {game.canEnable ? null : <span className="choice__tag">只能生成索引</span>}
      </>
    ),
  }));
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
  const { pak, paradox } = draft;
  const setPak = (patch: Partial<RulesDraft["pak"]>) => update({ ...draft, pak: { ...pak, ...patch, userSet: true } });
  const chosenGame = kParadoxGames.find((game) => game.key === paradox.gameKey);

  const askRestore = () => {
    const count = (values: string[]) => values.filter((value) => value.trim() !== "").length;
    const state = (on: boolean) => (on ? "已启用" : "未启用");
    setConfirmation({
      title: "恢复后台规则？",
      confirmLabel: "恢复后台规则",
      description: [
        "这会把下面几类规则全部退回后台下发的版本，你在本地改过的设计会被放弃：",
        `· 自定义 Mod 格式 / 安装路径：${count(draft.installRows.map((row) => row.filePattern))} 条`,
        `· 拆分规则：${count(draft.splitRows.map((row) => row.pattern))} 条（不在这个窗口里显示，也会一起恢复）`,
        `· 纯净基线：${count(draft.baselineRows.map((row) => row.relativePath))} 条（同上）`,
        `· pak 序列规则：${state(pak.enabled)}`,
        `· P社 游戏模式：${state(paradox.enabled)}`,
        "",
        "恢复只是把界面改回后台的值：关掉这个窗口后还要点外层「保存」才会写进本地配置，",
        "在那之前点「取消」都还来得及。",
      ].join("\n"),
      action: () => {
        const fromBackend = draftFromRules(backendRules);
        update({ ...fromBackend, flags: { install: false, split: false, baseline: false } });
        setRestored(true);
      },
    });
  };

  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title="自定义 Mod 安装规则" width={780} onClose={onClose}>
        <div className="rules-editor">
          <section className="rules-editor__section">
            <div className="rules-editor__switch-row">
              <strong>pak 序列规则（自动编号）</strong>
              <button
                type="button"
                role="switch"
                aria-label="pak 序列规则"
                aria-checked={pak.enabled}
                title={pak.enabled ? "点击关闭" : "点击启用"}
                className={`switch ${pak.enabled ? "switch--on" : ""}`}
                onClick={() =>
                  setPak(
                    pak.enabled
                      ? { enabled: false }
                      : {
                          enabled: true,
                          pattern: pak.pattern.trim() === "" ? kPakPresetPattern : pak.pattern,
                          nameTemplate: pak.nameTemplate.trim() === "" ? kPakPresetTemplate : pak.nameTemplate,
                        },
                  )
                }
              >
                <span className="switch__knob" />
              </button>
            </div>
            <p>
              .pak 会复制到目标目录并改名占号，<strong>编号永远是「目标目录现有最大编号 + 1」</strong>， mod
              自己叫什么名字不影响结果。
            </p>
            {pak.enabled ? (
              <>
                <label className="text-field">
                  <span className="text-field__label">匹配</span>
                  <input value={pak.pattern} placeholder="*.pak" onChange={(event) => setPak({ pattern: event.target.value })} />
                </label>
                <label className="text-field">
                  <span className="text-field__label">目标目录</span>
                  <input
                    value={pak.targetDir}
                    placeholder="留空 = 游戏根目录"
                    onChange={(event) => setPak({ targetDir: event.target.value })}
                  />
                </label>
                <label className="text-field">
                  <span className="text-field__label">文件名模板</span>
                  <input
                    value={pak.nameTemplate}
                    placeholder={kPakPresetTemplate}
                    onChange={(event) => setPak({ nameTemplate: event.target.value })}
                  />
                </label>
                <p className="mod-form__hint">编号 11 时生成：{pakTemplatePreview(pak.nameTemplate)}</p>
              </>
            ) : null}
          </section>
          <section className="rules-editor__section">
            <div className="rules-editor__switch-row">
              <button
                type="button"
                role="switch"
                aria-checked={paradox.enabled}
                title="打开／关闭 P社 游戏模式"
                className={`switch ${paradox.enabled ? "switch--on" : ""}`}
                onClick={() => update({ ...draft, paradox: { enabled: !paradox.enabled, gameKey: paradox.gameKey, userSet: true } })}
              >
                <span className="switch__knob" />
              </button>
              <strong>P社 游戏模式（索引法）</strong>
            </div>
            <p>内容不复制，只生成 .mod 索引，让游戏直接读你的模组目录。 适合 EU4 / 钢铁雄心 / 群星 / CK3 这类 mod 动辄上 GB 的游戏。</p>
            {paradox.enabled ? (
              <>
                <span className="text-field__label">对应游戏</span>
                <ChoiceList
                  value={paradox.gameKey}
                  options={paradoxOptions(paradox.gameKey)}
                  onChange={(gameKey) => update({ ...draft, paradox: { ...paradox, gameKey, userSet: true } })}
                />
                <p className="mod-form__hint">{chosenGame?.note ?? "选择后，启用/禁用会走索引法"}</p>
                {chosenGame ? null : <p className="rules-table__hint">还没选「对应游戏」—— 保存时会报错。请先在上面选一个。</p>}
                <p>
                  打开后下面的「格式 → 路径」规则<strong>不再生效</strong>（P社 模式不复制文件）。关掉开关即可恢复。
                </p>
              </>
            ) : null}
          </section>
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
          <div className="rules-table__head">
            <span>自定义 Mod 格式</span>
            <span>自定义 Mod 安装路径</span>
            <button
              type="button"
              title="添加自定义 Mod 安装规则"
              onClick={() => editRows([...draft.installRows, { id: newInstallRowId(), filePattern: "", targetDir: "" }])}
            >
              +
            </button>
          </div>
          <div className="rules-table__rows">
            {draft.installRows.length === 0 ? <p>暂无规则，点击右上角 + 添加。</p> : null}
            {draft.installRows.map((row) => (
              <div key={row.id} className="rules-table__row">
                <input
                  aria-label="自定义 Mod 格式"
                  value={row.filePattern}
                  placeholder="如 *, .pak, .dll, BepInEx"
                  onChange={(event) =>
                    editRows(draft.installRows.map((other) => (other.id === row.id ? { ...other, filePattern: event.target.value } : other)))
                  }
                />
                <span aria-hidden="true">→</span>
                <input
                  aria-label="自定义 Mod 安装路径"
                  value={row.targetDir}
                  placeholder="留空表示游戏根目录，如 Mods"
                  onChange={(event) =>
                    editRows(draft.installRows.map((other) => (other.id === row.id ? { ...other, targetDir: event.target.value } : other)))
                  }
                />
                <button type="button" title="删除规则" onClick={() => editRows(draft.installRows.filter((other) => other.id !== row.id))}>
                  −
                </button>
              </div>
            ))}
          </div>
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
