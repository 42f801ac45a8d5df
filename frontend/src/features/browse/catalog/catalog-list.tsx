// The native catalogue list ("模组库列表"): the selected game's mods of one catalogue, 24 cards a page, with search,
// six sort orders, numbered pages and a back and forward history, a download and a versions button per card, and
// Chinese names and summaries from the offline engine.
import { useState } from "react";
import { Languages } from "lucide-react";
import { retryCardDownload } from "../../../client/commands";
import { readText, writeText } from "../../../client/local-store";
import { IconLabel } from "../../../components/ui/icon-label";
import type { CatalogMod } from "../../../generated/commands";
import { cardDownloadRequest, formatCatalogCount, type CatalogSort } from "../catalog-format";
import { CatalogCard, CatalogEmpty, CatalogError, CatalogPager, CatalogSkeleton } from "./catalog-cards";
import { pageCount } from "./catalog-model";
import { CatalogSearchBox, CatalogSortMenu } from "./catalog-tools";
import { CatalogFilesDialog } from "./files-dialog";
import { kCatalogTranslateKey, useCardTranslation, type CardTranslator } from "./use-card-translation";
import { useCatalogPlace } from "./use-catalog-place";
import { useCatalogSearch } from "./use-catalog-search";
import "./catalog.css";

export { kSearchDelayMs } from "./use-catalog-search";

export interface CatalogListProps {
  source: "nexus" | "thunderstore";
  domain: string;
  gameName: string;
  refreshTick: number;
  onConfigureKey: () => void;
  onOpenPage: (url: string) => void;
  onRetryDomain?: () => void;
  // Without it the cards keep their own texts.
  translator?: CardTranslator | null;
}

function send(request: ReturnType<typeof cardDownloadRequest>) {
  retryCardDownload(request).catch((error: unknown) => console.error("下载请求失败", error));
}

export function CatalogList({
  source,
  domain,
  gameName,
  refreshTick,
  onConfigureKey,
  onOpenPage,
  onRetryDomain,
  translator = null,
}: CatalogListProps) {
  const [sort, setSort] = useState<CatalogSort>("hot");
  const search = useCatalogSearch();
  const { keyword, clearSearch } = search;
  const [translateOn, setTranslateOn] = useState(() => readText(kCatalogTranslateKey) !== "0");
  const [versionsOf, setVersionsOf] = useState<CatalogMod | null>(null);
  const place = useCatalogPlace({ source, domain, sort, keyword, refreshTick });
  const { loaded, loading, pageLoading, error, history, startOver } = place;

  const page = loaded?.page ?? 1;
  const { translations, translating } = useCardTranslation(translator, translateOn, loaded?.cards ?? null, sort, page);
  const flipTranslate = () => {
    const next = !translateOn;
    setTranslateOn(next);
    writeText(kCatalogTranslateKey, next ? "1" : "0");
  };

  const total = loaded?.total ?? 0;
  const pages = pageCount(total);
  const sourceName = source === "nexus" ? "Nexus Mods" : "Thunderstore";
  const engineNote = loaded?.engine === "graphql" ? " · 全库分页" : loaded?.engine === "thunderstore" ? " · 社区全量" : "";

  let body = null;
  if (loading) body = <CatalogSkeleton />;
  else if (error !== null) body = <CatalogError error={error} onConfigureKey={onConfigureKey} onRetry={startOver} />;
  else if (loaded && loaded.cards.length === 0) {
    body = <CatalogEmpty keyword={keyword} domain={domain} onClearSearch={clearSearch} onRetryDomain={onRetryDomain} />;
  } else if (loaded) {
    body = (
      <>
        <div className="catalog-grid">
          {loaded.cards.map((card) => (
            <CatalogCard
              key={card.id}
              card={card}
              translated={translations.get(card.id)}
              source={source}
              onOpenPage={onOpenPage}
              onDownload={() => send(cardDownloadRequest(source, domain, card))}
              onVersions={() => setVersionsOf(card)}
            />
          ))}
        </div>
        <CatalogPager page={page} pages={pages} total={total} pageLoading={pageLoading} onGo={place.goTo} />
      </>
    );
  }

  return (
    <div className="catalog-list" data-testid="catalog-list">
      <div className="catalog-list__header">
        <div className="catalog-list__title">
          <strong>{sourceName} 模组库</strong>
          <span>
            {" "}
            · {gameName} · {domain}
          </span>
          {total > 0 ? <span className="catalog-list__total"> 共 {formatCatalogCount(total)} 个</span> : null}
          {loaded ? (
            <span className="catalog-list__page" data-testid="catalog-page-line">
              {" "}
              {keyword ? `搜索“${keyword}” · ` : ""}第 {page} / {formatCatalogCount(pages)} 页{engineNote}
            </span>
          ) : null}
        </div>
        <div className="catalog-list__tools">
          <button type="button" title="后退（上一页）" disabled={history.position <= 0 || pageLoading} onClick={() => place.stepHistory(-1)}>
            ◀
          </button>
          <button
            type="button"
            title="前进（下一页）"
            disabled={history.position >= history.pages.length - 1 || pageLoading}
            onClick={() => place.stepHistory(1)}
          >
            ▶
          </button>
          <CatalogSearchBox search={search} />
          <CatalogSortMenu sort={sort} disabled={loading} onSort={setSort} />
          <button
            type="button"
            aria-pressed={translateOn}
            title="用内置离线翻译引擎把英文 mod 名称/简介译成中文（首次需加载模型 5~20 秒）"
            onClick={flipTranslate}
          >
            <IconLabel icon={Languages}>{translateOn ? "翻译中" : "翻译"}</IconLabel>
            {translating ? "…" : ""}
          </button>
          <button type="button" title="重新加载（强制刷新缓存）" disabled={loading} onClick={startOver}>
            ↻ 刷新
          </button>
        </div>
      </div>
      <div className="catalog-list__body" ref={place.grid}>
        {body}
      </div>
      {versionsOf ? (
        <CatalogFilesDialog
          source={source}
          domain={domain}
          mod={versionsOf}
          onDownload={(fileId) => send(cardDownloadRequest(source, domain, versionsOf, fileId))}
          onConfigureKey={() => {
            setVersionsOf(null);
            onConfigureKey();
          }}
          onClose={() => setVersionsOf(null)}
        />
      ) : null}
    </div>
  );
}
