// The accent colour choice: a swatch that opens the system colour chooser, and a menu of the presets.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import {
  chooseAccentColour,
  chooseAccentPreset,
  kDefaultCustomHex,
  readAccentTheme,
  subscribeAccentTheme,
  type AccentPreset,
} from "../accent-theme";

const kPresets: { value: AccentPreset; label: string }[] = [
  { value: "blue", label: "深蓝（默认）" },
  { value: "custom", label: "自定义" },
];

export function AccentPicker() {
  const theme = useSyncExternalStore(subscribeAccentTheme, readAccentTheme);
  const [open, setOpen] = useState(false);
  const frame = useRef<HTMLDivElement>(null);
  const colourInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    const closeOutside = (event: PointerEvent) => {
      if (!frame.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", closeOutside);
    return () => document.removeEventListener("pointerdown", closeOutside);
  }, [open]);

  const current = kPresets.find((preset) => preset.value === theme.preset) ?? kPresets[0];

  return (
    <div className="accent-picker" ref={frame} data-testid="accent-picker">
      <button
        type="button"
        className="accent-picker__swatch"
        style={{ background: theme.palette.swatch }}
        title="点击打开取色器，自定义整体背景色调"
        aria-label="点击打开取色器，自定义整体背景色调"
        onClick={() => colourInput.current?.click()}
      />
      <input
        ref={colourInput}
        className="accent-picker__input"
        type="color"
        tabIndex={-1}
        aria-hidden="true"
        value={theme.customHex}
        onChange={(event) => chooseAccentColour(event.target.value)}
      />
      <button
        type="button"
        className="accent-picker__menu-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        {current.label}
      </button>
      {open ? (
        <ul className="accent-picker__list" role="listbox">
          {kPresets.map((preset) => (
            <li key={preset.value} role="option" aria-selected={preset === current}>
              <button
                type="button"
                onClick={() => {
                  chooseAccentPreset(preset.value);
                  setOpen(false);
                }}
              >
                {preset.value === "blue" ? (
                  <span className="accent-picker__dot" style={{ background: kDefaultCustomHex }} />
                ) : (
                  <span className="accent-picker__square" style={{ background: theme.customHex }} />
                )}
                {preset.label}
                {preset === current ? <span className="accent-picker__tick">✓</span> : null}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <div className="accent-picker__footnote">点左侧色块打开取色器，可自定义任意背景色调</div>
    </div>
  );
}
