// The sections of the install rules editor: the pak numbering, the Paradox mode, and the pattern → folder rows.
import { ChoiceList, type ChoiceOption } from "../../components/ui/choice-list";
import {
  kParadoxGames,
  kPakPresetPattern,
  kPakPresetTemplate,
  newInstallRowId,
  pakTemplatePreview,
  type RulesDraft,
} from "../../lib/install-rules";

type PakDraft = RulesDraft["pak"];
type ParadoxDraft = RulesDraft["paradox"];
type InstallRows = RulesDraft["installRows"];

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

// Turning the rule on fills an empty pattern and template with the presets.
export function PakRuleSection({ pak, setPak }: { pak: PakDraft; setPak: (patch: Partial<PakDraft>) => void }) {
  return (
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
  );
}

export function ParadoxModeSection({ paradox, onChange }: { paradox: ParadoxDraft; onChange: (paradox: ParadoxDraft) => void }) {
  const chosenGame = kParadoxGames.find((game) => game.key === paradox.gameKey);
  return (
    <section className="rules-editor__section">
      <div className="rules-editor__switch-row">
        <button
          type="button"
          role="switch"
          aria-checked={paradox.enabled}
          title="打开／关闭 P社 游戏模式"
          className={`switch ${paradox.enabled ? "switch--on" : ""}`}
          onClick={() => onChange({ enabled: !paradox.enabled, gameKey: paradox.gameKey, userSet: true })}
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
            onChange={(gameKey) => onChange({ ...paradox, gameKey, userSet: true })}
          />
          <p className="mod-form__hint">{chosenGame?.note ?? "选择后，启用/禁用会走索引法"}</p>
          {chosenGame ? null : <p className="rules-table__hint">还没选「对应游戏」—— 保存时会报错。请先在上面选一个。</p>}
          <p>
            打开后下面的「格式 → 路径」规则<strong>不再生效</strong>（P社 模式不复制文件）。关掉开关即可恢复。
          </p>
        </>
      ) : null}
    </section>
  );
}

// The head with the add button, then a row per rule with its remove button.
export function InstallRuleRows({ rows, onChange }: { rows: InstallRows; onChange: (rows: InstallRows) => void }) {
  const edit = (id: string, patch: Partial<InstallRows[number]>) =>
    onChange(rows.map((other) => (other.id === id ? { ...other, ...patch } : other)));
  return (
    <>
      <div className="rules-table__head">
        <span>自定义 Mod 格式</span>
        <span>自定义 Mod 安装路径</span>
        <button
          type="button"
          title="添加自定义 Mod 安装规则"
          onClick={() => onChange([...rows, { id: newInstallRowId(), filePattern: "", targetDir: "" }])}
        >
          +
        </button>
      </div>
      <div className="rules-table__rows">
        {rows.length === 0 ? <p>暂无规则，点击右上角 + 添加。</p> : null}
        {rows.map((row) => (
          <div key={row.id} className="rules-table__row">
            <input
              aria-label="自定义 Mod 格式"
              value={row.filePattern}
              placeholder="如 *, .pak, .dll, BepInEx"
              onChange={(event) => edit(row.id, { filePattern: event.target.value })}
            />
            <span aria-hidden="true">→</span>
            <input
              aria-label="自定义 Mod 安装路径"
              value={row.targetDir}
              placeholder="留空表示游戏根目录，如 Mods"
              onChange={(event) => edit(row.id, { targetDir: event.target.value })}
            />
            <button type="button" title="删除规则" onClick={() => onChange(rows.filter((other) => other.id !== row.id))}>
              −
            </button>
          </div>
        ))}
      </div>
    </>
  );
}
