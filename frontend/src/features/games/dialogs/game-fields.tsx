// The fields, rule cards and detection notice that both game dialogs show.
import type { ReactNode } from "react";
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { detectKnownGamePaths, getAppSummary } from "../../../client/commands";
import { pickExecutable, pickFolder } from "../../../client/pickers";
import { PrimaryButton } from "../../../components/ui/buttons";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import { errorText } from "../../../lib/error-text";
import { usePathSeparator } from "../../../lib/path-text";
import { installDirFromLaunchPath, isExecutableName, lastComponent, levelHint, levelInput } from "./game-paths";

export function useAppOs(): string | null {
  const summary = useQuery({ queryKey: ["desktop", "app-summary"], queryFn: getAppSummary });
  return summary.data?.os ?? null;
}

export interface PathFields {
  name: string;
  executable: string;
  level: string;
  description: string;
  launchPath: string;
  saveDir: string;
}

export type FieldsChange = (patch: Partial<PathFields>) => void;

export function Field(props: { label: string; required?: boolean; children: ReactNode; note?: ReactNode; invalid?: boolean }) {
  return (
    <label className={`game-field ${props.invalid ? "game-field--invalid" : ""}`}>
      <span className="game-field__label">
        {props.label}
        <span className="game-field__tag">{props.required ? "必填" : "选填"}</span>
      </span>
      {props.children}
      {props.note}
    </label>
  );
}

export const executableProblem = (fields: PathFields, os: string | null) =>
  fields.executable !== "" && !isExecutableName(fields.executable, os);

export function canSave(fields: PathFields, os: string | null) {
  return fields.name.trim() !== "" && isExecutableName(fields.executable, os);
}

export interface DetectionNotice {
  title: string;
  description: string;
}

// Fills what the platform libraries know about the game; what they do not know stays as typed.
export function useDetection(change: FieldsChange) {
  const [detecting, setDetecting] = useState(false);
  const [notice, setNotice] = useState<DetectionNotice | null>(null);
  const detect = async (fields: PathFields, launcherHint: string | null) => {
    setDetecting(true);
    try {
      const answer = (await detectKnownGamePaths({
        name: fields.name.trim(),
        launcherHint,
        executableHint: fields.executable.trim() || null,
        defaultSavePath: fields.saveDir.trim() || null,
      })) as { gamePath?: string | null; launchLevel?: number | null; savesDir?: string | null } | null;
      const patch: Partial<PathFields> = {};
      if (answer?.gamePath) {
        patch.launchPath = answer.gamePath;
        const executable = lastComponent(answer.gamePath);
        if (executable !== "") patch.executable = executable;
      }
      if (answer?.launchLevel !== null && answer?.launchLevel !== undefined) patch.level = String(answer.launchLevel);
      if (answer?.savesDir) patch.saveDir = answer.savesDir;
      change(patch);
      if (!answer?.gamePath) {
        setNotice({
          title: "未检测到游戏路径",
          description: answer?.savesDir
            ? "已定位存档目录，但未在已登记的平台库中找到游戏启动程序。"
            : "未在已登记的 Steam 或 Epic 平台库中找到该游戏。",
        });
      }
    } catch (error) {
      setNotice({ title: "自动检测失败", description: `自动检测暂时无法完成：${errorText(error)}` });
    } finally {
      setDetecting(false);
    }
  };
  return { detecting, notice, closeNotice: () => setNotice(null), detect };
}

export function DetectionNoticeDialog({ notice, onClose }: { notice: DetectionNotice; onClose: () => void }) {
  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title={notice.title} width={620} onClose={onClose}>
        <div className="mod-form">
          <p>{notice.description}</p>
          <p className="game-field__note">自动检测仅查询 Steam、Epic 等已登记的平台库。</p>
          <p className="game-field__note">
            单机版、未登记平台或非标准目录，请在下方手动选择游戏启动 EXE；需要时也可手动选择存档位置。
          </p>
          <div className="game-dialog__footer">
            <PrimaryButton label="我知道了" onClick={onClose} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}

export function GameFields(props: {
  fields: PathFields;
  onChange: FieldsChange;
  os: string | null;
  mode: "configure" | "add";
  detecting: boolean;
  onDetect: () => void;
}) {
  const { fields, onChange, os } = props;
  const configure = props.mode === "configure";
  const invalid = executableProblem(fields, os);
  // The root the executable and the level give, as the program will take it, shown while the user types.
  const separator = usePathSeparator();
  const root = installDirFromLaunchPath(fields.launchPath.trim(), fields.level, separator);
  const hint = levelHint(fields.launchPath.trim(), separator);
  const pickLaunch = async () => {
    const chosen = await pickExecutable("选择游戏启动程序");
    if (!chosen) return;
    const executable = lastComponent(chosen);
    onChange(executable !== "" ? { launchPath: chosen, executable } : { launchPath: chosen });
  };
  const pickSaves = async () => {
    const chosen = await pickFolder("选择存档位置");
    if (chosen) onChange({ saveDir: chosen });
  };
  return (
    <div className="game-dialog__fields">
      <Field label="中文名" required>
        <input value={fields.name} placeholder="请输入中文名" onChange={(event) => onChange({ name: event.target.value })} />
      </Field>
      <Field
        label="运行程序"
        required
        invalid={invalid}
        note={invalid ? <span className="game-field__error">运行程序必须是 `.exe` 文件名，例如 `game.exe`</span> : null}
      >
        <input
          value={fields.executable}
          placeholder={configure ? "如 game.exe（选择启动路径后自动填写，可手动修改）" : "如 game.exe（选择启动路径后自动填写）"}
          onChange={(event) => onChange({ executable: event.target.value })}
        />
      </Field>
      <Field
        label="父级层级"
        note={
          <>
            <span className="game-field__note">{configure ? "基于exe程序到根目录层级" : "基于 exe 程序到根目录层级"}</span>
            {hint ? <span className="game-field__note" data-testid="game-level-hint">{hint}</span> : null}
            {fields.launchPath.trim() !== "" ? (
              <span className="game-field__note" data-testid="game-root">
                游戏根目录：{root || "（层级超出启动路径）"}
              </span>
            ) : null}
          </>
        }
      >
        <input
          value={fields.level}
          placeholder="0"
          inputMode="numeric"
          onChange={(event) => onChange({ level: levelInput(event.target.value) })}
        />
      </Field>
      <Field label="描述">
        <input
          value={fields.description}
          placeholder="请输入描述"
          onChange={(event) => onChange({ description: event.target.value })}
        />
      </Field>
      <Field label="游戏启动路径">
        <div className="game-dialog__row">
          <input
            value={fields.launchPath}
            placeholder="选择游戏 EXE"
            onChange={(event) => onChange({ launchPath: event.target.value })}
          />
          <button type="button" className="button button--secondary" onClick={() => void pickLaunch()}>
            选择
          </button>
        </div>
      </Field>
      <Field label="存档位置">
        <div className="game-dialog__row">
          <input
            value={fields.saveDir}
            placeholder={"如 %LocalAppData%\\游戏名称"}
            onChange={(event) => onChange({ saveDir: event.target.value })}
          />
          <button type="button" className="button button--secondary" onClick={() => void pickSaves()}>
            选择
          </button>
        </div>
      </Field>
      <div>
        <button
          type="button"
          className="button button--secondary"
          disabled={props.detecting || fields.name.trim() === ""}
          onClick={props.onDetect}
        >
          {props.detecting ? "正在检测…" : "自动检测路径"}
        </button>
      </div>
    </div>
  );
}

export function SplitRulesCard(props: { rows: string[]; onChange: (rows: string[]) => void }) {
  return (
    <section className="game-dialog__card">
      <h4>自定义 Mod 拆分规则</h4>
      <p className="game-field__note">
        填写文件夹名（如 mods、bin、BepInEx）或文件后缀（如 .pak、.dll）。直接选择文件夹时始终保留外层文件夹；压缩包命中多个候选目录时按目录拆成独立 MOD，顶层命中多个文件时按文件拆分。后缀匹配不区分大小写。
      </p>
      <button
        type="button"
        className="button button--secondary"
        title="添加自定义 Mod 拆分规则"
        onClick={() => props.onChange([...props.rows, ""])}
      >
        +
      </button>
      {props.rows.length === 0 ? <span className="game-field__note">暂无拆分标识。</span> : null}
      {props.rows.map((row, index) => (
        <div key={index} className="game-dialog__row">
          <input
            value={row}
            placeholder="如 mods、BepInEx、.pak、.dll"
            onChange={(event) => props.onChange(props.rows.map((value, i) => (i === index ? event.target.value : value)))}
          />
          <button
            type="button"
            className="button button--secondary"
            title="删除拆分标识"
            onClick={() => props.onChange(props.rows.filter((_, i) => i !== index))}
          >
            -
          </button>
        </div>
      ))}
    </section>
  );
}

export function InstallRulesCard(props: { count: number; onExpand: () => void }) {
  return (
    <section className="game-dialog__card">
      <h4>自定义 Mod 安装规则</h4>
      <span>相对路径：相对于游戏根目录</span>
      <span>包含文件：包含该文件名或者相关后缀名</span>
      <span>存放位置：在包含文件匹配后规则中自动填写的路径</span>
      <div>
        <button type="button" className="button button--secondary" onClick={props.onExpand}>
          展开
        </button>
      </div>
      <span>已配置 {props.count} 条安装规则。</span>
    </section>
  );
}

export function BaselineCard(props: { count: number; onOpen?: () => void }) {
  const blocked = !props.onOpen;
  return (
    <section className="game-dialog__card">
      <h4>纯净基线</h4>
      <p className="game-field__note">
        仅记录 MOD 会修改的目录。可设为空目录，或缓存原始完整目录；恢复纯净化时只强制还原这些目录。
      </p>
      <div>
        <button
          type="button"
          className="button button--secondary"
          disabled={blocked}
          title={blocked ? "保存游戏配置并设置游戏根目录后，才能建立纯净基线" : undefined}
          onClick={props.onOpen}
        >
          建立纯净基线
        </button>
      </div>
      <span>已配置 {props.count} 条目录规则。</span>
      {blocked ? <span className="game-field__note">保存游戏配置并设置游戏根目录后，才能建立纯净基线。</span> : null}
    </section>
  );
}
