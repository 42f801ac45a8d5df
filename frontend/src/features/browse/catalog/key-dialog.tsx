// Asks for the Nexus Mods API key that the card downloads need.
import { useState } from "react";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";

export interface NexusKeyDialogProps {
  // The Nexus Mods site, without a final "/".
  nexusWeb: string;
  onSave: (key: string) => Promise<string | null>;
  onClose: () => void;
}

function siteDomain(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

export function NexusKeyDialog({ nexusWeb, onSave, onClose }: NexusKeyDialogProps) {
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const empty = key.trim() === "";

  const save = async () => {
    if (empty || busy) return;
    setBusy(true);
    setError(null);
    try {
      setError(await onSave(key));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title="配置 Nexus Mods API Key" width={520} onClose={onClose}>
        <div className="nexus-key-dialog" data-testid="nexus-key-dialog">
          <p>卡片上的「下载」按钮需要一次性的免费 API Key 才能解析 N网真实下载地址：</p>
          <ol>
            <li>
              登录{" "}
              <a href={`${nexusWeb}/users/myaccount?tab=api`} target="_blank" rel="noreferrer">
                {siteDomain(nexusWeb)} 个人页的 API 标签
              </a>
              ，点击「Generate API Key」
            </li>
            <li>复制生成的 Key 粘贴到下方（仅保存在本机配置中，不会上传第三方）</li>
            <li>保存后会自动继续刚才的下载；免费账号即可使用</li>
          </ol>
          <input
            type="password"
            className="nexus-key-dialog__input"
            aria-label="Nexus Mods API Key"
            placeholder="nexus-api-key-xxxxxxxxxxxxxxxx"
            value={key}
            autoFocus
            onChange={(event) => setKey(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void save();
            }}
          />
          {error ? (
            <div className="nexus-key-dialog__error" role="alert">
              {error}
            </div>
          ) : null}
          <div className="nexus-key-dialog__actions">
            <button type="button" className="button button--secondary" onClick={onClose}>
              取消
            </button>
            <button type="button" className="button button--primary" disabled={busy || empty} onClick={() => void save()}>
              {busy ? "验证中…" : "保存并继续下载"}
            </button>
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
