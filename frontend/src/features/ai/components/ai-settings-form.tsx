// The assistant's settings: the DeepSeek API key and the model. Saving always switches the assistant on; a blank
// key field keeps the stored key.
import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { aiSaveConfig } from "../../../client/commands";
import type { AiConfigView } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";
import { kDefaultModel } from "../chat-model";
import { useAiConfigQuery, writeAiConfig } from "../api/ai-queries";

export const kModelChoices = [
  { value: "deepseek-flash", label: "deepseek-flash（推荐，便宜约 3 倍）" },
  { value: "deepseek-v4-pro", label: "deepseek-v4-pro（更强，贵约 3 倍）" },
] as const;

export function keyPlaceholder(config: AiConfigView | null): string {
  if (config?.hasApiKey) return `已配置（尾号 ${config.apiKeyHint || "****"}），留空则不修改`;
  return "sk-…";
}

export interface AiSettingsFormProps {
  // Opens the platform's API-key page in the user's browser.
  onOpenKeyPage: () => void;
}

type Message = { ok: boolean; text: string };

export function AiSettingsForm({ onOpenKeyPage }: AiSettingsFormProps) {
  const queryClient = useQueryClient();
  const query = useAiConfigQuery({ fresh: true });
  const config: AiConfigView | null = query.isError ? null : (query.data ?? null);
  // The model chosen in the form; until the user chooses, the stored one.
  const [chosenModel, setModel] = useState<string | null>(null);
  const model = chosenModel ?? config?.model ?? kDefaultModel;
  const [key, setKey] = useState("");
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);

  // The round button and the panel read the same settings.
  const adopt = (view: AiConfigView) => {
    writeAiConfig(queryClient, view);
    setModel(view.model);
  };

  const save = async () => {
    if (saving) return;
    setMessage(null);
    setSaving(true);
    try {
      const trimmed = key.trim();
      // A blank field sends no key, which keeps the stored one. The answer is the settings as read back after the save.
      const view = (await aiSaveConfig({ enabled: true, model, ...(trimmed === "" ? {} : { apiKey: trimmed }) })) as AiConfigView;
      adopt(view);
      setKey("");
      setMessage({ ok: true, text: "已保存。" });
    } catch (error) {
      setMessage({ ok: false, text: errorText(error, "保存失败。") });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="ai-settings ai-settings--compact" data-testid="ai-settings-form">
      <label className="ai-settings__label" htmlFor="ai-settings-key">
        DeepSeek API Key
      </label>
      <div className="ai-settings__row">
        <input
          id="ai-settings-key"
          className="ai-settings__key"
          type={shown ? "text" : "password"}
          autoComplete="off"
          spellCheck={false}
          value={key}
          placeholder={keyPlaceholder(config)}
          onChange={(event) => setKey(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !saving) {
              event.preventDefault();
              void save();
            }
          }}
        />
        <button type="button" onClick={() => setShown((value) => !value)}>
          {shown ? "隐藏" : "显示"}
        </button>
      </div>
      <button
        type="button"
        className="ai-settings__link"
        title="在浏览器里打开 DeepSeek 开放平台创建 API Key"
        onClick={onOpenKeyPage}
      >
        获取 API Key ↗
      </button>
      <label className="ai-settings__label" htmlFor="ai-settings-model">
        模型
      </label>
      <div className="ai-settings__row">
        <select id="ai-settings-model" value={model} onChange={(event) => setModel(event.target.value)}>
          {kModelChoices.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
        <button type="button" className="ai-settings__save" disabled={saving} onClick={() => void save()}>
          {saving ? "保存中…" : "保存"}
        </button>
      </div>
      {message ? (
        <p className={`ai-settings__message ai-settings__message--${message.ok ? "ok" : "error"}`} role={message.ok ? "status" : "alert"}>
          {message.text}
        </p>
      ) : null}
    </div>
  );
}
