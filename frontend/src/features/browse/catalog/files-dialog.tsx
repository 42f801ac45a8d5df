// The files and versions of one catalogue mod, each with its own download.
import { useCallback, useEffect, useState } from "react";
import { fetchCatalogFiles } from "../../../client/commands";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import type { CatalogFile, CatalogMod } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";
import { formatCatalogSize, formatRelativeTime } from "../catalog-format";
import { namesApiKey } from "./catalog-model";

export interface CatalogFilesDialogProps {
  source: string;
  domain: string;
  mod: CatalogMod;
  onDownload: (fileId: string) => void;
  onConfigureKey: () => void;
  onClose: () => void;
}

type FilesState = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "loaded"; files: CatalogFile[] };

export function CatalogFilesDialog({ source, domain, mod, onDownload, onConfigureKey, onClose }: CatalogFilesDialogProps) {
  const [state, setState] = useState<FilesState>({ kind: "loading" });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let current = true;
    setState({ kind: "loading" });
    fetchCatalogFiles(source, domain, mod.id).then(
      (files) => current && setState({ kind: "loaded", files: Array.isArray(files) ? files : [] }),
      (error: unknown) => current && setState({ kind: "failed", text: errorText(error, "获取文件列表失败") }),
    );
    return () => {
      current = false;
    };
  }, [source, domain, mod.id, attempt]);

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
