// The form that names a profile before it is saved; an empty name saves under the dated default.
import { useState } from "react";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";

export function defaultProfileName(gameName: string, now: Date): string {
  return `${gameName}_MOD方案_${now.toISOString().slice(0, 10)}`;
}

export interface SaveProfileDialogProps {
  gameName: string;
  modCount: number;
  enabledCount: number;
  busy: boolean;
  onSave: (name: string) => void;
  onClose: () => void;
}

export function SaveProfileDialog({ gameName, modCount, enabledCount, busy, onSave, onClose }: SaveProfileDialogProps) {
  const [name, setName] = useState("");
  const [fallback] = useState(() => defaultProfileName(gameName, new Date()));
  const close = () => {
    if (!busy) onClose();
  };
  return (
    <ModalLayer onClose={close}>
      <MovableModal title="保存MOD配置方案" width={520} onClose={close} closeDisabled={busy}>
        <div className="profile-form">
          <p className="profile-form__note">
            将保存当前 MOD 文件、启用状态和排序。恢复方案时会先移走当前 MOD 目录内容，再把该方案恢复回来。
          </p>
          <label className="text-field">
            <span className="text-field__label">方案名称</span>
            <input value={name} placeholder="留空将使用默认命名" onChange={(event) => setName(event.target.value)} />
          </label>
          <div className="profile-form__hint">
            当前 {modCount} 个 MOD，已启用 {enabledCount} 个。默认：{fallback}
          </div>
          <div className="profile-form__actions">
            <button type="button" className="button button--secondary" disabled={busy} onClick={onClose}>
              取消
            </button>
            <button
              type="button"
              className="button button--primary"
              disabled={busy}
              onClick={() => onSave(name.trim() || fallback)}
            >
              {busy ? "保存中..." : "保存方案"}
            </button>
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
