// Invites friends with the program's public download address.
import { useEndpoint } from "../../../client/endpoints";
import { PrimaryButton, SecondaryButton } from "../../../components/ui/buttons";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import type { NoticeTone } from "../../../components/ui/notice-toast";
import { shareAddress } from "../share-address";

export interface ShareDialogProps {
  notify: (message: string, tone: NoticeTone) => void;
  onOpenExternal: (url: string) => void;
  onClose: () => void;
}

export function ShareDialog({ notify, onOpenExternal, onClose }: ShareDialogProps) {
  const address = shareAddress(useEndpoint("shareDrive"));
  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(address);
      notify("已复制下载链接，可分享给好友。", "success");
    } catch {
      notify("复制失败，请手动选择复制。", "error");
    }
  };
  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title="分享给好友" width={520} onClose={onClose}>
        <div className="share-dialog" data-testid="share-dialog">
          <p>快来和我一起用 Korvel，集成 MOD 工作区、备份与排序方案，体验更顺畅的游戏 MOD 管理。</p>
          <label className="text-field">
            <span className="text-field__label">下载地址</span>
            <input readOnly value={address} onFocus={(event) => event.currentTarget.select()} />
          </label>
          <div className="share-dialog__buttons">
            <PrimaryButton label="复制" onClick={() => void copy()} />
            <SecondaryButton label="在浏览器打开" onClick={() => onOpenExternal(address)} />
            <SecondaryButton label="关闭" onClick={onClose} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
