// The panel "MOD详情" beside the mod list: the picked mod's pictures, names, size and description. The list holds
// short records only; the panel loads the full one of the picked mod.
import { memo, useCallback, useDeferredValue, useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { getModDetail } from "../../../client/commands";
import { isDesktopShell } from "../../../client/core";
import type { ModRecord } from "../../../client/types";
import { formatByteSize } from "../../../components/ui/byte-size";
import { modKeys } from "../api/mod-queries";
import { ModPreview } from "./mod-preview";

export function useModDetail(gameId: string, fileName: string, active: boolean) {
  return useQuery<ModRecord>({
    queryKey: modKeys.modDetail(gameId, fileName),
    queryFn: () => getModDetail(gameId, fileName) as Promise<ModRecord>,
    enabled: active && isDesktopShell() && gameId !== "" && fileName !== "",
    staleTime: 30_000,
    refetchOnWindowFocus: false,
    retry: false,
  });
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const hasText = (value: unknown) => typeof value === "string" && value !== "";

// The list's record with the detail's longer texts and pictures, when the detail belongs to the same mod.
export function shownRecord(record: ModRecord, detail: ModRecord | undefined): ModRecord {
  if (!detail || detail.fileName !== record.fileName) return record;
  const merged: ModRecord = { ...record };
  for (const key of ["description", "localizedDescription", "localizedName"] as const) {
    if (hasText(detail[key])) merged[key] = detail[key];
  }
  if (Array.isArray(detail.imageFiles) && detail.imageFiles.length > 0) merged.imageFiles = detail.imageFiles;
  return merged;
}

// The mod the user clicked last, and the row the pointer went down on (shown at once, before the click arrives).
export function usePickedMod(mods: readonly ModRecord[]) {
  const [pickedId, setPickedId] = useState<string | null>(null);
  const [previewId, setPreviewId] = useState<string | null>(null);
  const picked = mods.find((mod) => mod.id === pickedId) ?? mods[0] ?? null;
  const pickedModId = picked ? String(picked.id) : null;
  useEffect(() => {
    if (previewId === null) return;
    if (previewId === pickedModId || !mods.some((mod) => mod.id === previewId)) setPreviewId(null);
  }, [previewId, pickedModId, mods]);
  const pick = useCallback((id: string | null) => setPickedId(id), []);
  const preview = useCallback((id: string) => setPreviewId(id), []);
  return { picked, pickedId, previewId, pick, preview };
}

export interface ModDetailPanelProps {
  gameId: string;
  mods: readonly ModRecord[];
  picked: ModRecord | null;
  previewId: string | null;
  imageNonce: number;
  active: boolean;
  isTranslating?: (fileName: string) => boolean;
}

export function ModDetailPanel({ gameId, mods, picked, previewId, imageNonce, active, isTranslating }: ModDetailPanelProps) {
  const detail = useModDetail(gameId, picked?.fileName ?? "", active && picked !== null);
  const record = picked ? shownRecord(picked, detail.data) : null;
  const deferred = useDeferredValue(record);
  const wanted = previewId ?? (record ? String(record.id) : null);

  let shown: ModRecord | null;
  if (wanted === null) shown = null;
  else if (deferred && String(deferred.id) === wanted) shown = deferred;
  else shown = mods.find((mod) => String(mod.id) === wanted) ?? null;

  return (
    <aside className="mod-detail" aria-label="MOD详情">
      <h2 className="mod-detail__title">MOD详情</h2>
      {picked === null ? (
        <div className="mod-detail__empty">
          <p>未选择MOD</p>
          <p>从左侧列表选择一个MOD查看详情</p>
        </div>
      ) : shown === null ? (
        <div className="mod-detail__loading">
          <div className="shimmer" />
          <p>正在加载详情</p>
          <p>当前 MOD</p>
        </div>
      ) : (
        <DetailContent
          key={shown.fileName}
          record={shown}
          imageNonce={imageNonce}
          translating={isTranslating?.(shown.fileName) ?? false}
        />
      )}
    </aside>
  );
}

const DetailContent = memo(function DetailContent({
  record,
  imageNonce,
  translating,
}: {
  record: ModRecord;
  imageNonce: number;
  translating: boolean;
}) {
  const localizedName = text(record.localizedName).trim();
  const name = text(record.name);
  const localizedDescription = text(record.localizedDescription).trim();
  const description = text(record.description).trim();
  const [originalOpen, setOriginalOpen] = useState(false);
  const size = typeof record.sizeBytes === "number" ? record.sizeBytes : 0;
  return (
    <div className="mod-detail__content">
      <ModPreview key={`${record.fileName}:${imageNonce}`} mod={record} nonce={imageNonce} />
      <div className="mod-detail__name">
        <span>{localizedName || name}</span>
        {translating ? <span className="badge">翻译中…</span> : null}
      </div>
      {localizedName ? <div className="mod-detail__original">原名：{name}</div> : null}
      <div className="mod-detail__file">{record.fileName}</div>
      <div className="mod-detail__size">
        <span>大小:</span> <span>{formatByteSize(size)}</span>
      </div>
      <div className="mod-detail__section">描述</div>
      {localizedDescription ? (
        <>
          <p className="mod-detail__description">{localizedDescription}</p>
          <button type="button" className="mod-detail__fold" aria-expanded={originalOpen} onClick={() => setOriginalOpen(!originalOpen)}>
            查看原文描述
          </button>
          {originalOpen ? <p className="mod-detail__description">{description || "暂无原文描述。"}</p> : null}
        </>
      ) : (
        <>
          <p className="mod-detail__description">{description || "暂无描述。"}</p>
          {translating ? <p className="mod-detail__translating">翻译中…</p> : null}
        </>
      )}
    </div>
  );
});
