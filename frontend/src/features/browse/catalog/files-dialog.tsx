// The files and versions of one catalogue mod, each with its own download.
import { useCallback, useState } from "react";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import type { CatalogMod } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";
import { formatCatalogSize, formatRelativeTime } from "../catalog-format";
import { useCatalogFiles } from "../api/browse-queries";
import { namesApiKey } from "./catalog-model";

export interface CatalogFilesDialogProps {
  source: string;
  domain: string;
  mod: CatalogMod;
  onDownload: (fileId: string) => void;
  onConfigureKey: () => void;
  onClose: () => void;
}

export function CatalogFilesDialog({ source, domain, mod, onDownload, onConfigureKey, onClose }: CatalogFilesDialogProps) {
  const [attempt, setAttempt] = useState(0);
  const query = useCatalogFiles(source, domain, mod.id, attempt);
  const state =
    query.data !== undefined
      ? ({ kind: "loaded", files: query.data } as const)
      : query.isError
        ? ({ kind: "failed", text: errorText(query.error, "获取文件列表失败") } as const)
        : ({ kind: "loading" } as const);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);

  let body;
  if (state.kind === "loading") body = <div className="catalog-files__status">正在获取文件列表…</div>;
  else if (state.kind === "failed") {
    body = (
      <div className="catalog-files__status catalog-files__status--error">
        <p role="alert">{state.text}</p>
        {namesApiKey(state.text) ? (
          <button type="button" className="button button--primary" onClick={onConfigureKey}>
            配置 N网 API Key
          </button>
        ) : (
          <button type="button" className="button button--secondary" onClick={retry}>
            重试
          </button>
        )}
      </div>
    );
  } else if (state.files.length === 0) body = <div className="catalog-files__status">该模组没有可下载的文件。</div>;
  else {
    body = (
      <ul className="catalog-files__list">
        {state.files.map((file) => (
          <li key={file.id} className="catalog-files__row" data-file-id={file.id}>
            <div className="catalog-files__info">
              <div className="catalog-files__name" title={file.name}>
                {file.name}
                {file.isPrimary ? <span className="catalog-files__badge">主文件</span> : null}
              </div>
              <div className="catalog-files__meta">
                {file.category ? <span>{file.category}</span> : null}
                {file.version ? <span>v{file.version}</span> : null}
                <span>{formatCatalogSize(file.size)}</span>
                {file.uploadedAt ? <span>{formatRelativeTime(file.uploadedAt)}</span> : null}
              </div>
            </div>
            <button
              type="button"
              className="button button--primary"
              onClick={() => {
                onDownload(file.id);
                onClose();
              }}
            >
              ⬇ 下载
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title={`文件 / 版本 — ${mod.name}`} width={620} onClose={onClose}>
        <div className="catalog-files" data-testid="catalog-files-dialog">
          {body}
          <div className="catalog-files__actions">
            <button type="button" className="button button--secondary" onClick={onClose}>
              关闭
            </button>
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
