// The import dialog's sources: the area that takes a drop or opens a picker, and the list of chosen sources with
// their remove buttons.
import { useState, type DragEvent } from "react";
import { SecondaryButton } from "../../components/ui/buttons";
import { lastPathComponent } from "./import-model";

export interface ImportDropAreaProps {
  onPickArchives: () => void;
  onPickFolders: () => void;
  onPickPack: () => void;
}

// The window's own drop event brings the paths; the area only shows that it takes them.
export function ImportDropArea({ onPickArchives, onPickFolders, onPickPack }: ImportDropAreaProps) {
  const [dragging, setDragging] = useState(false);
  const swallow = (event: DragEvent) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  return (
    <div
      className={`import-dialog__drop ${dragging ? "import-dialog__drop--over" : ""}`}
      onDragOver={(event) => {
        swallow(event);
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(event) => {
        event.preventDefault();
        setDragging(false);
      }}
    >
      <strong>拖入或选择 MOD 来源</strong>
      <span>可以一次选择多个文件夹或压缩包；默认每个来源作为一个 MOD 导入。</span>
      <div className="import-dialog__pickers">
        <SecondaryButton label="选择压缩包" onClick={onPickArchives} />
        <SecondaryButton label="选择文件夹" onClick={onPickFolders} />
        <SecondaryButton label="选择整合包" onClick={onPickPack} />
      </div>
    </div>
  );
}

export function ImportSourceList({ sources, onClear, onRemove }: { sources: string[]; onClear: () => void; onRemove: (index: number) => void }) {
  return (
    <section className="import-dialog__sources">
      <div className="import-dialog__sources-head">
        <span>已选择 {sources.length} 个来源</span>
        {sources.length > 0 ? <SecondaryButton label="清空" onClick={onClear} /> : null}
      </div>
      {sources.length === 0 ? (
        <p>尚未选择 MOD 来源。</p>
      ) : (
        <ul>
          {sources.map((source, index) => (
            <li key={`${index}:${source}`} title={source}>
              <span>{lastPathComponent(source)}</span>
              <SecondaryButton label="移除" onClick={() => onRemove(index)} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
