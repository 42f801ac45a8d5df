// The menu of one mod row, opened at the pointer and kept inside the window.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { ModRecord } from "../../../client/types";
import { MoveToPositionForm } from "./move-to-position";

export const kMenuFirstWidth = 196;
export const kMenuFirstHeight = 260;
const kMargin = 8;
const kGap = 4;

export interface MenuPlace {
  left: number;
  top: number;
}

// Below the pointer unless the room there is too small and the room above is larger.
export function placeRowMenu(
  pointer: { x: number; y: number },
  menu: { width: number; height: number },
  window: { width: number; height: number },
): MenuPlace {
  const left = Math.max(kMargin, Math.min(pointer.x, window.width - menu.width - kMargin));
  const roomBelow = window.height - pointer.y - kMargin;
  const roomAbove = pointer.y - kMargin;
  const above = roomBelow < menu.height + kGap && roomAbove > roomBelow;
  const wanted = above ? pointer.y - menu.height - kGap : pointer.y + kGap;
  const top = Math.max(kMargin, Math.min(wanted, window.height - menu.height - kMargin));
  return { left, top };
}

export type InstallMode = "hard_link" | "copy";

export const kInstallModeTips = {
  hard_link: "单独指定这个 MOD 用硬链接安装：优先于全局规则和 P社 索引法。要求 MOD 和游戏在同一个分区，跨盘会明确报错。",
  copy: "单独指定这个 MOD 用复制安装：优先于全局规则和 P社 索引法（会真的把文件复制进游戏目录，多占一份空间）。",
  reset: "删掉这个 MOD 的单独设置，回到管理器原有的方式（P社 游戏会重新走索引法）。建议先把这个 MOD 禁用，再恢复默认。",
};

export interface ModRowMenuProps {
  mod: ModRecord;
  x: number;
  y: number;
  modCount: number;
  installMode: InstallMode | null;
  controlsLocked: boolean;
  translating: boolean;
  onEnable: () => void;
  onEditInfo: () => void;
  onOpenModFolder: () => void;
  onOpenGameFolder: () => void;
  onMoveTo: ((position: number) => void) | null;
  onSetInstallMode: (mode: InstallMode | null) => void;
  onTranslate: () => void;
  onDelete: () => void;
  onClose: () => void;
}

function Item(props: { label: ReactNode; title?: string; disabled?: boolean; danger?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`row-menu__item ${props.danger ? "row-menu__item--danger" : ""}`}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

export function ModRowMenu(props: ModRowMenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const [moving, setMoving] = useState(false);
  const [place, setPlace] = useState<MenuPlace>(() =>
    placeRowMenu(
      { x: props.x, y: props.y },
      { width: kMenuFirstWidth, height: kMenuFirstHeight },
      { width: window.innerWidth, height: window.innerHeight },
    ),
  );

  // Drawn first at its usual size, then placed again by what it measures.
  useLayoutEffect(() => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect || rect.width === 0 || rect.height === 0) return;
    setPlace(
      placeRowMenu(
        { x: props.x, y: props.y },
        { width: rect.width, height: rect.height },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [props.x, props.y, moving]);

  const { onClose } = props;
  useEffect(() => {
    const onPointerDown = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose]);

  const run = (action: () => void) => () => {
    onClose();
    action();
  };
  const mode = props.installMode;
  return (
    <div
      ref={box}
      role="menu"
      className="row-menu"
      style={{ left: place.left, top: place.top, maxHeight: "calc(100vh - 16px)", overflowY: "auto" }}
    >
      <Item label="启动MOD" disabled={props.mod.enabled === true || props.controlsLocked} onClick={run(props.onEnable)} />
      <Item label="修改MOD信息" onClick={run(props.onEditInfo)} />
      <Item label="打开MOD目录" onClick={run(props.onOpenModFolder)} />
      <Item label="打开游戏目录" onClick={run(props.onOpenGameFolder)} />
      {props.onMoveTo ? (
        moving ? (
          <MoveToPositionForm
            max={props.modCount}
            onConfirm={(position) => {
              onClose();
              props.onMoveTo?.(position);
            }}
            onCancel={() => setMoving(false)}
          />
        ) : (
          <Item label="移动排序至…" onClick={() => setMoving(true)} />
        )
      ) : null}
      <div className="row-menu__divider" role="separator" />
      <Item
        label={mode === "hard_link" ? "硬链接（当前）" : "硬链接"}
        title={kInstallModeTips.hard_link}
        onClick={run(() => props.onSetInstallMode("hard_link"))}
      />
      <Item
        label={mode === "copy" ? "复制（当前）" : "复制"}
        title={kInstallModeTips.copy}
        onClick={run(() => props.onSetInstallMode("copy"))}
      />
      {mode ? (
        <Item label="恢复默认安装方式" title={kInstallModeTips.reset} onClick={run(() => props.onSetInstallMode(null))} />
      ) : null}
      <Item
        label={props.translating ? "翻译中…" : "翻译此MOD"}
        disabled={props.translating || props.controlsLocked}
        onClick={run(props.onTranslate)}
      />
      <Item label="删除此MOD" danger onClick={run(props.onDelete)} />
    </div>
  );
}
