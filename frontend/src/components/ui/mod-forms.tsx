// The small forms that edit one mod's information and set the type of several mods. Each hands
// its value back to the flow that opened it; the commands, checks and notices belong to that flow.
import { useEffect, useState } from "react";
import { localFileAddress } from "../../client/core";
import { pickImage } from "../../client/pickers";
import { gameRootTargetText, withSeparator, type PathSeparator } from "../../lib/path-text";
import { PrimaryButton, SecondaryButton } from "./buttons";
import { ModalLayer } from "./modal-layer";
import { MovableModal } from "./movable-modal";

export interface ModInfoFields {
  fileName: string;
  id?: unknown;
  name?: unknown;
  modType?: unknown;
  description?: unknown;
  image?: unknown;
  installTargetDir?: unknown;
}

export interface ModInfoValues {
  name: string;
  version: string;
  modType: string;
  description: string;
  image: string | null;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export interface ModInfoDialogProps {
  mod: ModInfoFields;
  separator: PathSeparator;
  busy: boolean;
  onConfirm: (values: ModInfoValues) => void;
  onCancel: () => void;
}

export function ModInfoDialog({ mod, separator, busy, onConfirm, onCancel }: ModInfoDialogProps) {
  const [name, setName] = useState(text(mod.name));
  const [modType, setModType] = useState(text(mod.modType));
  const [description, setDescription] = useState(text(mod.description));
  const [image, setImage] = useState(text(mod.image));

  // A list reload that changed the mod under the open form shows the new values.
  useEffect(() => {
    setName(text(mod.name));
    setModType(text(mod.modType));
    setDescription(text(mod.description));
    setImage(text(mod.image));
  }, [mod.id, mod.name, mod.modType, mod.description, mod.image]);

  const chooseImage = async () => {
    const chosen = await pickImage("选择 MOD 图片");
    if (chosen) setImage(chosen);
  };
  const imageAddress = image.trim() ? localFileAddress(image.trim()) : null;
  const target = text(mod.installTargetDir).trim();

  return (
    <ModalLayer onClose={busy ? () => undefined : onCancel}>
      <MovableModal title="修改MOD信息" width={900} onClose={onCancel} closeDisabled={busy}>
        <div className="mod-info-form">
          <div className="mod-info-form__left">
            <button type="button" className="mod-info-form__image" onClick={() => void chooseImage()}>
              {imageAddress ? (
                <>
                  <img src={imageAddress} alt="" />
                  <span className="mod-info-form__image-hint">点击更换图片</span>
                </>
              ) : (
                <>
                  <span>点击选择图片</span>
                  <span className="mod-form__hint">建议使用竖版封面或透明 PNG</span>
                </>
              )}
            </button>
            <label className="text-field">
              <span className="text-field__label">名称</span>
              <input value={name} placeholder="MOD 名称" onChange={(event) => setName(event.target.value)} />
            </label>
            <label className="text-field">
              <span className="text-field__label">类型</span>
              <input value={modType} placeholder="未分类" onChange={(event) => setModType(event.target.value)} />
            </label>
            <label className="text-field">
              <span className="text-field__label">描述</span>
              <textarea
                value={description}
                placeholder="输入MOD描述"
                rows={6}
                onChange={(event) => setDescription(event.target.value)}
              />
            </label>
          </div>
          <div className="mod-info-form__right">
            <h3>安装规则</h3>
            <p className="mod-form__hint">安装规则由导入规则生成，此处仅展示，不允许修改。</p>
            <p>路径类型: 相对路径</p>
            <p className="mod-form__hint">将安装到游戏根目录下的相对位置。</p>
            <p>安装结构</p>
            <p className="mod-form__value" data-testid="install-structure">
              {target ? withSeparator(target, separator) : "游戏根目录"}
            </p>
            <p>最终安装位置</p>
            <p className="mod-form__value" data-testid="install-place">
              {gameRootTargetText(target, separator)}
            </p>
            <p className="mod-form__hint">保存时只会更新 MOD 名称、类型、描述和图片，不会改变安装规则。</p>
          </div>
        </div>
        <div className="mod-form__buttons">
          <SecondaryButton label="取消" disabled={busy} onClick={onCancel} />
          <PrimaryButton
            label={busy ? "保存中..." : "保存"}
            disabled={busy || name.trim() === ""}
            onClick={() =>
              onConfirm({ name: name.trim(), version: "", modType, description, image: image.trim() || null })
            }
          />
        </div>
      </MovableModal>
    </ModalLayer>
  );
}

export const kTypeSuggestionCount = 8;

// The game's types in list order, each once, so the usual ones are one press away.
export function typeSuggestions(types: readonly unknown[]): string[] {
  const seen = new Set<string>();
  for (const value of types) {
    const type = text(value).trim();
    if (type !== "") seen.add(type);
    if (seen.size === kTypeSuggestionCount) break;
  }
  return [...seen];
}

export interface BatchTypeDialogProps {
  selectedCount: number;
  types: readonly unknown[];
  busy: boolean;
  onConfirm: (type: string) => void;
  onCancel: () => void;
}

export function BatchTypeDialog({ selectedCount, types, busy, onConfirm, onCancel }: BatchTypeDialogProps) {
  const [type, setType] = useState("");
  return (
    <ModalLayer onClose={busy ? () => undefined : onCancel}>
      <MovableModal title="批量修改类型" width={520} onClose={onCancel} closeDisabled={busy}>
        <div className="mod-form">
          <p className="mod-form__text">
            <span>已选择</span> <strong>{selectedCount} 个 MOD</strong>
          </p>
          <label className="text-field">
            <span className="text-field__label">目标类型</span>
            <input
              value={type}
              placeholder="例如 前置 / 玩法 / 画质；留空表示未分类"
              onChange={(event) => setType(event.target.value)}
            />
          </label>
          <div className="mod-form__suggestions">
            {typeSuggestions(types).map((suggestion) => (
              <button key={suggestion} type="button" className="chip" onClick={() => setType(suggestion)}>
                {suggestion}
              </button>
            ))}
          </div>
          <div className="mod-form__buttons">
            <SecondaryButton label="取消" disabled={busy} onClick={onCancel} />
            <PrimaryButton label={busy ? "修改中..." : "确认修改"} disabled={busy} onClick={() => onConfirm(type)} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
