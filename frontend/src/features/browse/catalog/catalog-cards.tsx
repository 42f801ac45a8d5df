// What the catalogue's body shows: the skeleton while the first page comes, the error (with the way to a Nexus API
// key when the error names one), an empty page, or the cards with the pager below them.
import { CardPicture } from "../../../components/ui/card-picture";
import type { CatalogMod } from "../../../generated/commands";
import { formatCatalogCount, formatCatalogSize, formatRelativeTime } from "../catalog-format";
import { namesApiKey, pagerItems } from "./catalog-model";
import type { CardTranslation } from "./use-card-translation";

export function CatalogSkeleton() {
  return (
    <div className="catalog-grid" data-testid="catalog-skeleton">
      {Array.from({ length: 8 }, (_, index) => (
        <div key={index} className="catalog-card catalog-card--skeleton" />
      ))}
    </div>
  );
}

export function CatalogError({ error, onConfigureKey, onRetry }: { error: string; onConfigureKey: () => void; onRetry: () => void }) {
  return (
    <div className="catalog-message catalog-message--error" role="alert">
      <p>{error}</p>
      {namesApiKey(error) ? (
        <>
          <p className="catalog-message__hint">
            模组库通过 N网官方 API 读取模组，需要一个免费的 API Key（在 N网个人页的 API 标签生成）。Key 只保存在本机，只发给 N网自己的服务器。
          </p>
          <button type="button" className="button button--primary" onClick={onConfigureKey}>
            配置 N网 API Key
          </button>
        </>
      ) : (
        <button type="button" className="button button--secondary" onClick={onRetry}>
          重试
        </button>
      )}
    </div>
  );
}

export interface CatalogEmptyProps {
  keyword: string;
  domain: string;
  onClearSearch: () => void;
  onRetryDomain?: () => void;
}

// A search without results offers to clear it; an empty domain, to match the game's Nexus domain again.
export function CatalogEmpty({ keyword, domain, onClearSearch, onRetryDomain }: CatalogEmptyProps) {
  if (keyword) {
    return (
      <div className="catalog-message">
        <p>没有搜到与“{keyword}”相关的 mod。</p>
        <button type="button" className="button button--secondary" onClick={onClearSearch}>
          清除搜索
        </button>
      </div>
    );
  }
  return (
    <div className="catalog-message">
      <p>该网址没有相关mod</p>
      <p className="catalog-message__hint">
        当前按分区 {domain} 查询。 如果这个分区不对（例如游戏刚发售、N网分区名和官方英文名不一致）， 可以重新识别一次——程序会按「exe 名 → 中文名 → 官方英文名」重新匹配 N网 分区。
      </p>
      {onRetryDomain ? (
        <button type="button" className="button button--secondary" onClick={onRetryDomain}>
          ↻ 重新识别分区
        </button>
      ) : null}
    </div>
  );
}

export interface CatalogCardProps {
  card: CatalogMod;
  translated: CardTranslation | undefined;
  source: "nexus" | "thunderstore";
  onOpenPage: (url: string) => void;
  onDownload: () => void;
  onVersions: () => void;
}

export function CatalogCard({ card, translated, source, onOpenPage, onDownload, onVersions }: CatalogCardProps) {
  const title = translated?.name ? `${translated.name}（原文 ${card.name}）` : card.name;
  return (
    <article className="catalog-card" data-card-id={card.id}>
      <button type="button" className="catalog-card__picture" title="在浏览器中打开模组页面" onClick={() => card.pageUrl && onOpenPage(card.pageUrl)}>
        <CardPicture src={card.iconUrl} alt={card.name} />
        {card.version ? <span className="catalog-card__version">v{card.version}</span> : null}
      </button>
      <h3 className="catalog-card__name" title={title}>
        {translated?.name ?? card.name}
      </h3>
      {card.owner ? <div className="catalog-card__owner">作者：{card.owner}</div> : null}
      <p className="catalog-card__summary">{translated?.summary ?? (card.summary || "暂无简介")}</p>
      <div className="catalog-card__figures">
        <span title="下载量">⬇ {formatCatalogCount(card.downloads)}</span>
        <span title={source === "nexus" ? "点赞（endorse）数" : "评分"}>👍 {formatCatalogCount(card.rating)}</span>
        {card.fileSize > 0 ? <span>📦 {formatCatalogSize(card.fileSize)}</span> : null}
        {card.updatedAt ? <span className="catalog-card__time">{formatRelativeTime(card.updatedAt)}</span> : null}
      </div>
      <div className="catalog-card__actions">
        <button type="button" className="button button--primary" onClick={onDownload}>
          ⬇ 下载
        </button>
        <button type="button" className="button button--secondary" title="查看所有文件 / 历史版本" onClick={onVersions}>
          版本
        </button>
      </div>
    </article>
  );
}

export interface CatalogPagerProps {
  page: number;
  pages: number;
  total: number;
  pageLoading: boolean;
  onGo: (page: number) => void;
}

export function CatalogPager({ page, pages, total, pageLoading, onGo }: CatalogPagerProps) {
  return (
    <nav className="catalog-pager" aria-label="分页">
      <button type="button" disabled={page <= 1 || pageLoading} onClick={() => onGo(page - 1)}>
        上一页
      </button>
      {pagerItems(page, pages).map((item, index) =>
        item === "…" ? (
          <span key={`gap-${index}`} className="catalog-pager__gap">
            …
          </span>
        ) : (
          <button
            key={item}
            type="button"
            aria-current={item === page ? "page" : undefined}
            className={item === page ? "catalog-pager__current" : ""}
            disabled={pageLoading}
            onClick={() => onGo(item)}
          >
            {item}
          </button>
        ),
      )}
      <button type="button" disabled={page >= pages || pageLoading} onClick={() => onGo(page + 1)}>
        下一页
      </button>
      <span className="catalog-pager__total">共 {formatCatalogCount(total)} 个</span>
      {pageLoading ? <span className="catalog-pager__loading">加载中…</span> : null}
    </nav>
  );
}
