// Adds a site of the user's own (a fixed address or a template for the selected game) and restores hidden
// built-in sites.
import { useState } from "react";
import { PrimaryButton, SecondaryButton, TextField } from "../../../components/ui/buttons";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import { newCustomSite, type BrowseSite } from "../sites";

export interface CustomSiteDialogProps {
  hiddenSites: BrowseSite[];
  onRestore: (id: string) => void;
  onAdd: (site: BrowseSite) => void;
  onClose: () => void;
}

const kPlaceholders = [
  ["{game}", "自动查找该站对应的游戏路径（内置站点专用）"],
  ["{game_en}", "游戏英文名（如 cyberpunk2077）"],
  ["{game_id}", "游戏内部 id"],
] as const;

export function CustomSiteDialog({ hiddenSites, onRestore, onAdd, onClose }: CustomSiteDialogProps) {
  const [name, setName] = useState("");
  const [template, setTemplate] = useState("");
  const [error, setError] = useState("");
  const add = () => {
    const site = newCustomSite(name, template);
    if (typeof site === "string") return setError(site);
    onAdd(site);
  };
  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title="添加自定义网址" width={520} onClose={onClose}>
        <div className="custom-site-dialog" data-testid="custom-site-dialog">
          <TextField label="站点名称" value={name} placeholder="例如：我的收藏站" onChange={setName} />
          <TextField
            label="网址模板"
            value={template}
            placeholder="https://mods.example.com/{game_en}/mods"
            onChange={setTemplate}
          />
          <div className="custom-site-dialog__help">
            <div>占位符说明：</div>
            <ul>
              {kPlaceholders.map(([placeholder, meaning]) => (
                <li key={placeholder}>
                  <code>{placeholder}</code> — {meaning}
                </li>
              ))}
            </ul>
            <div>固定网址直接填完整 URL 即可。</div>
          </div>
          {error ? (
            <div className="custom-site-dialog__error" role="alert">
              {error}
            </div>
          ) : null}
          {hiddenSites.length > 0 ? (
            <div className="custom-site-dialog__hidden">
              <div>被隐藏的内置站点（点击恢复）：</div>
              {hiddenSites.map((site) => (
                <button key={site.id} type="button" className="button button--secondary" onClick={() => onRestore(site.id)}>
                  ↺ {site.name}
                </button>
              ))}
            </div>
          ) : null}
          <div className="custom-site-dialog__buttons">
            <SecondaryButton label="取消" onClick={onClose} />
            <PrimaryButton label="添加" disabled={name.trim() === "" || template.trim() === ""} onClick={add} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
