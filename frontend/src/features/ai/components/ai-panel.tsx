// The assistant's chat window: the conversation with its streamed answers, tool results, confirmation cards and
// download rows, the composer with pending screenshots, and the settings section over the top.
import { useLayoutEffect, useRef, type ClipboardEvent, type DragEvent } from "react";
import type { AiConfigView } from "../../../generated/commands";
import {
  downloadIcon,
  downloadSideText,
  imageFilesOf,
  kDefaultModel,
  splitAnswerLinks,
  usageText,
  type AiEntry,
  type DownloadEntry,
} from "../chat-model";
import type { AiChat } from "../hooks/use-ai-chat";
import { isAiUsable } from "./ai-orb";
import { AiSettingsForm } from "./ai-settings-form";
import { FloatingPanel } from "./floating-panel";
import "../ai.css";
import { ImagePlus } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";

export const kAiPanelGeometryKey = "korvel.aiPanelGeometry.v1";

const kHints = [
  "试试：「赛博朋克2077 装个第三人称 mod 在哪」",
  "试试：「鬼谷八荒 最热门的 mod 有哪些」",
  "试试：「3800160240 这个工坊物品是什么」",
  "试试：「我装过哪些和画质有关的 mod」",
];

export interface AiPanelProps {
  chat: AiChat;
  config: AiConfigView | null;
  settingsShown: boolean;
  onToggleSettings: () => void;
  onCloseSettings: () => void;
  onOpenKeyPage: () => void;
  onClose: () => void;
}

function AnswerText({ text, onOpen }: { text: string; onOpen: (url: string) => void }) {
  return (
    <div className="ai-entry__text">
      {splitAnswerLinks(text).map((part, index) =>
        part.kind === "text" ? (
          <span key={index}>{part.text}</span>
        ) : (
          <a
            key={index}
            href={part.text}
            className="ai-entry__link"
            title="在管理器的浏览窗口里打开"
            onClick={(event) => {
              event.preventDefault();
              onOpen(part.text);
            }}
          >
            {part.text}
          </a>
        ),
      )}
    </div>
  );
}

function DownloadRow({ entry }: { entry: DownloadEntry }) {
  const running = !entry.done;
  return (
    <div className={`ai-entry ai-entry--download${entry.failure !== null ? " ai-entry--failed" : ""}`} data-testid="ai-download">
      <div className="ai-download__line">
        <span className="ai-download__icon">{downloadIcon(entry)}</span>
        <span className="ai-download__stage">{entry.stage}</span>
        <span className="ai-download__side">{downloadSideText(entry)}</span>
      </div>
      {running ? (
        <div className="ai-download__bar">
          <div className="ai-download__fill" style={{ width: `${entry.percent ?? 30}%` }} />
        </div>
      ) : null}
      {entry.failure !== null ? <div className="ai-download__failure">{entry.failure}</div> : null}
    </div>
  );
}

function EntryRow({ entry, chat }: { entry: AiEntry; chat: AiChat }) {
  switch (entry.kind) {
    case "user":
      return (
        <div className="ai-entry ai-entry--user" data-testid="ai-user">
          {entry.images.length > 0 ? (
            <div className="ai-entry__images">
              {entry.images.map((url, index) => (
                <img key={index} src={url} alt="" className="ai-thumb" />
              ))}
            </div>
          ) : null}
          <div className="ai-entry__text">{entry.text}</div>
        </div>
      );
    case "assistant":
      return (
        <div className="ai-entry ai-entry--assistant" data-testid="ai-answer">
          {entry.reasoning ? (
            <details className="ai-entry__reasoning">
              <summary>思考过程</summary>
              <div className="ai-entry__text">{entry.reasoning}</div>
            </details>
          ) : null}
          <AnswerText text={entry.text} onOpen={chat.openLink} />
        </div>
      );
    case "tool":
      return (
        <div className="ai-entry ai-entry--tool" data-testid="ai-tool">
          {entry.ok ? "✅" : "⚠️"} {entry.summary}
        </div>
      );
    case "confirm":
      return (
        <div className="ai-entry ai-entry--confirm" data-testid="ai-confirm">
          <div className="ai-confirm__title">需要你确认</div>
          <div className="ai-entry__text">{entry.summary}</div>
          {entry.resolution === null ? (
            <div className="ai-confirm__buttons">
              <button type="button" className="ai-confirm__approve" onClick={() => chat.answer(true)}>
                确认执行
              </button>
              <button type="button" onClick={() => chat.answer(false)}>
                取消
              </button>
            </div>
          ) : (
            <div className="ai-confirm__resolution">{entry.resolution === "approved" ? "已确认执行" : "已取消"}</div>
          )}
        </div>
      );
    case "download":
      return <DownloadRow entry={entry} />;
    case "error":
      return (
        <div className="ai-entry ai-entry--error" data-testid="ai-error">
          <div className="ai-entry__text">{entry.text}</div>
        </div>
      );
  }
}

function EmptyList({ config }: { config: AiConfigView | null }) {
  if (!isAiUsable(config)) {
    return (
      <div className="ai-empty">
        {config?.enabled
          ? "还没配置 API Key。点本面板右上角的「设置」填一个 DeepSeek Key 就能用。"
          : "AI 助手还没启用：点本面板右上角的「设置」→ 填入 DeepSeek API Key → 保存，保存后自动启用。"}
      </div>
    );
  }
  return (
    <div className="ai-empty">
      <p>我帮你找 mod，找到后给你链接，你点一下就在浏览窗口打开。</p>
      <ul className="ai-empty__hints">
        {kHints.map((hint) => (
          <li key={hint}>{hint}</li>
        ))}
      </ul>
      <p>也可以直接 Ctrl+V 粘贴一张 mod 截图，我照着找</p>
    </div>
  );
}

export function AiPanel({ chat, config, settingsShown, onToggleSettings, onCloseSettings, onOpenKeyPage, onClose }: AiPanelProps) {
  const list = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const locked = chat.busy || chat.pendingConfirm !== null;
  const blank = chat.input.trim() === "" && chat.images.length === 0;

  // The list shows its end after every change and when the panel opens (this component exists only while open).
  useLayoutEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [chat.entries, chat.busy]);

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = imageFilesOf(event.clipboardData?.files);
    if (files.length === 0) return;
    event.preventDefault();
    chat.addImageFiles(files);
  };

  const onDrop = (event: DragEvent<HTMLTextAreaElement>) => {
    const files = imageFilesOf(event.dataTransfer?.files);
    if (files.length === 0) return;
    event.preventDefault();
    chat.addImageFiles(files);
  };

  return (
    <FloatingPanel
      storageKey={kAiPanelGeometryKey}
      title="AI 助手"
      onClose={onClose}
      headerExtra={
        <>
          <span className="ai-panel__model">{config?.model ?? kDefaultModel}</span>
          {chat.usage ? <span className="ai-panel__usage">{usageText(chat.usage)}</span> : null}
        </>
      }
      headerActions={
        <>
          <button type="button" title="清空对话" onClick={chat.clear}>
            清空
          </button>
          <button type="button" title="设置：API Key 与模型" aria-label="AI 设置" onClick={onToggleSettings}>
            设置
          </button>
        </>
      }
    >
      <div className="ai-panel" data-testid="ai-panel">
        {settingsShown ? (
          <div className="ai-panel__settings">
            <div className="ai-panel__settings-head">
              <h3>AI 设置</h3>
              <button type="button" onClick={onCloseSettings}>
                完成
              </button>
            </div>
            <AiSettingsForm onOpenKeyPage={onOpenKeyPage} />
          </div>
        ) : null}
        <div ref={list} className="ai-panel__list" data-testid="ai-list">
          {chat.entries.length === 0 ? <EmptyList config={config} /> : null}
          {chat.entries.map((entry) => (
            <EntryRow key={entry.id} entry={entry} chat={chat} />
          ))}
          {chat.busy ? (
            <div className="ai-panel__waiting">
              <span>思考中…</span>
              <button type="button" onClick={chat.stopWaiting}>
                停止等待
              </button>
            </div>
          ) : null}
        </div>
        <div className="ai-panel__composer">
          {chat.pendingConfirm !== null ? (
            <div className="ai-panel__blocked">上方有待确认的操作，先处理它再继续对话。</div>
          ) : null}
          {chat.images.length > 0 ? (
            <div className="ai-panel__pending">
              {chat.images.map((image) => (
                <span key={image.id} className="ai-panel__pending-image" data-testid="ai-pending-image">
                  <img src={image.dataUrl} alt="" className="ai-thumb" />
                  <button type="button" title="移除这张图" onClick={() => chat.removeImage(image.id)}>
                    ×
                  </button>
                </span>
              ))}
            </div>
          ) : null}
          <div className="ai-panel__input-row">
            <textarea
              className="ai-panel__input"
              aria-label="消息"
              placeholder="说点什么…（Enter 发送，Shift+Enter 换行；可直接 Ctrl+V 粘贴截图）"
              value={chat.input}
              disabled={locked}
              onChange={(event) => chat.setInput(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  chat.send();
                }
              }}
              onPaste={onPaste}
              onDragOver={(event) => {
                if (event.dataTransfer?.types?.includes("Files")) event.preventDefault();
              }}
              onDrop={onDrop}
            />
            <div className="ai-panel__input-actions">
              <button type="button" title="选择图片（也可以用 Ctrl+V 粘贴截图）" onClick={() => picker.current?.click()}>
                <IconLabel icon={ImagePlus} />
              </button>
              <input
                ref={picker}
                type="file"
                accept="image/*"
                multiple
                hidden
                data-testid="ai-image-picker"
                onChange={(event) => {
                  chat.addImageFiles(imageFilesOf(event.target.files));
                  // Emptied so that the same file can be chosen again.
                  event.target.value = "";
                }}
              />
              <button type="button" className="ai-panel__send" disabled={locked || blank} onClick={chat.send}>
                发送
              </button>
            </div>
          </div>
        </div>
      </div>
    </FloatingPanel>
  );
}
