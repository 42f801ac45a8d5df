// The last card of the settings screen: the background file, its sound, the text tone, the protection strength
// and the accent theme. Every change goes through the root's settings update.
import type { ReactNode } from "react";
import { pickBackground } from "../../../client/pickers";
import type { SettingsChanges } from "../../../client/commands";
import { kDefaultOpacity, kMinPanelAlpha } from "../shell-appearance";
import type { TextMode, Tone } from "../tone";
import { AccentPicker } from "./accent-picker";
import "../appearance.css";

export type { SettingsChanges };

export interface AppearancePanelProps {
  backgroundPath: string | null;
  isVideo: boolean;
  opacity: number | null | undefined;
  textMode: string | null | undefined;
  muted: boolean | null | undefined;
  // The text tone in effect.
  tone: Tone;
  override: number | null;
  onOverride: (value: number | null) => void;
  busy: boolean;
  onUpdate: (changes: SettingsChanges) => void;
}

const kModes: { value: TextMode; label: string }[] = [
  { value: "auto", label: "自动" },
  { value: "light-text", label: "浅色文字" },
  { value: "dark-text", label: "深色文字" },
];

function modeNote(mode: TextMode, tone: Tone): string {
  if (mode === "dark-text") return "深色文字";
  if (mode === "light-text") return "浅色文字";
  return tone === "dark" ? "自动 · 深色文字" : "自动 · 浅色文字";
}

const kMinStrength = Math.round(kMinPanelAlpha * 100);

function Row({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  return (
    <div className="appearance-row">
      <div className="appearance-row__text">
        <div className="appearance-row__title">{title}</div>
        {description ? <div className="appearance-row__description">{description}</div> : null}
      </div>
      {children}
    </div>
  );
}

export function AppearancePanel(props: AppearancePanelProps) {
  const { backgroundPath, isVideo, tone, override, onOverride, busy, onUpdate } = props;
  const mode: TextMode = kModes.some((entry) => entry.value === props.textMode) ? (props.textMode as TextMode) : "auto";
  const muted = props.muted !== false;
  const stored = typeof props.opacity === "number" && Number.isFinite(props.opacity) ? props.opacity : kDefaultOpacity;
  const strength = Math.round((override ?? stored) * 100);

  const choose = async () => {
    const path = await pickBackground("选择桌面背景");
    if (path) onUpdate({ backgroundImagePath: path });
  };

  const release = () => {
    // Only a drag sets the override; a release without one sends nothing.
    if (override === null) return;
    onOverride(null);
    onUpdate({ backgroundOpacity: override });
  };

  return (
    <section className="settings-card appearance-panel" data-testid="appearance-panel">
      <header className="settings-card__header">
        <h2 className="settings-card__title">外观</h2>
        <p className="settings-card__description">支持 JPG、PNG、GIF 和 MP4 背景，并提供文字可读性保护。</p>
      </header>
      <div className="appearance-actions">
        <button type="button" className="button button--primary" disabled={busy} onClick={() => void choose()}>
          {backgroundPath ? "更换背景" : "选择背景"}
        </button>
        {backgroundPath ? (
          <button
            type="button"
            className="button button--secondary"
            disabled={busy}
            onClick={() => onUpdate({ backgroundImagePath: "" })}
          >
            清除
          </button>
        ) : null}
      </div>
      <Row title="主题颜色" description="选择管理器的整体背景色调，按钮、边框、光晕与面板随之协调；默认为深蓝。" />
      <AccentPicker />
      {isVideo ? (
        <Row title="视频声音" description="默认静音；打开后播放 MP4 自带音轨。">
          <span className="sound-switch">
            {muted ? "声音已关" : "声音已开"}
            <button
              type="button"
              role="switch"
              aria-checked={!muted}
              aria-label={muted ? "打开视频声音" : "关闭视频声音"}
              className={`switch ${muted ? "" : "switch--on"}`}
              disabled={busy}
              onClick={() => onUpdate({ backgroundMediaMuted: !muted })}
            >
              <span className="switch__knob" />
            </button>
          </span>
        </Row>
      ) : null}
      <Row title="文字对比模式">
        <span className="appearance-row__note" data-testid="text-mode-note">
          {modeNote(mode, tone)}
        </span>
      </Row>
      <div className="segments" role="group" aria-label="文字对比模式">
        {kModes.map((entry) => (
          <button
            key={entry.value}
            type="button"
            aria-pressed={entry.value === mode}
            disabled={busy}
            onClick={() => onUpdate({ backgroundTextMode: entry.value })}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <Row title="可读性保护强度">
        <span className="appearance-row__note">{strength}%</span>
      </Row>
      <div className="strength">
        <input
          type="range"
          aria-label="可读性保护强度"
          min={kMinStrength}
          max={100}
          step={1}
          value={Math.min(100, Math.max(kMinStrength, strength))}
          onChange={(event) => onOverride(Number(event.target.value) / 100)}
          onPointerUp={release}
          onKeyUp={release}
          onBlur={release}
        />
      </div>
    </section>
  );
}
