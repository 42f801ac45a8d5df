// The native catalogue list ("模组库列表"): the selected game's mods of one catalogue, 24 cards a page, with search,
// six sort orders, numbered pages and a back and forward history, a download and a versions button per card, and
// Chinese names and summaries from the offline engine.
import { useEffect, useRef, useState } from "react";
import { retryCardDownload } from "../../../client/commands";
import { readText, writeText } from "../../../client/local-store";
import { CardPicture } from "../../../components/ui/card-picture";
import type { CatalogMod } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";
import { useCatalogPage } from "../api/browse-queries";
import {
  cardDownloadRequest,
  formatCatalogCount,
  formatCatalogSize,
  formatRelativeTime,
  kCatalogSortChoices,
  type CatalogSort,
} from "../catalog-format";
import { CatalogFilesDialog } from "./files-dialog";
import { kFreshHistory, namesApiKey, pageCount, pagerItems, visitPage, type PageHistory } from "./catalog-model";
import { kCatalogTranslateKey, useCardTranslation, type CardTranslator } from "./use-card-translation";
import "./catalog.css";
import { Languages } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";

export const kSearchDelayMs = 400;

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

// Where the user is in one round of one list: the page asked for and the pages visited.
interface Place {
  list: string;
  page: number;
  history: PageHistory;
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
  const [text, setText] = useState("");
  const [keyword, setKeyword] = useState("");
  const [sortOpen, setSortOpen] = useState(false);
  const [translateOn, setTranslateOn] = useState(() => readText(kCatalogTranslateKey) !== "0");
  const [versionsOf, setVersionsOf] = useState<CatalogMod | null>(null);
  // 刷新 and 重试 start a round that skips the back end's cache; the screen's own refresh starts a plain one.
  const [forcedRound, setForcedRound] = useState({ tick: refreshTick, count: 0 });
  const grid = useRef<HTMLDivElement | null>(null);
  const sortMenu = useRef<HTMLDivElement | null>(null);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A page chosen by the pager or the history scrolls the grid back up once it has come.
  const scrollOnAnswer = useRef(false);

  const round = `${refreshTick}.${forcedRound.count}`;
  const forced = forcedRound.count > 0 && forcedRound.tick === refreshTick;
  // Another game, sort, search or round starts over from page 1 with a fresh history.
  const list = JSON.stringify([source, domain, sort, keyword, round]);
  const [kept, setPlace] = useState<Place>({ list, page: 1, history: kFreshHistory });
  const place: Place = kept.list === list ? kept : { list, page: 1, history: kFreshHistory };
  const query = useCatalogPage({ source, domain, sort, keyword, round, forced, page: place.page });
  const loaded = query.data ?? null;
  const loading = loaded === null && query.isFetching;
  const pageLoading = query.isFetching && !loading;
  const error = query.isError ? errorText(query.error, "加载失败") : null;
  const history = place.history;

  useEffect(() => {
    if (!scrollOnAnswer.current || query.isPlaceholderData || !query.isSuccess) return;
    scrollOnAnswer.current = false;
    grid.current?.scrollTo?.({ top: 0, behavior: "smooth" });
  }, [query.isPlaceholderData, query.isSuccess, query.dataUpdatedAt]);

  const startOver = () => setForcedRound((before) => ({ tick: refreshTick, count: before.count + 1 }));
  const goTo = (page: number) => {
    scrollOnAnswer.current = true;
    setPlace({ list, page, history: visitPage(history, page) });
  };

  // The applied keyword follows what is typed 400 ms after the last change.
  useEffect(() => {
    const timer = setTimeout(() => setKeyword(text.trim()), kSearchDelayMs);
    searchTimer.current = timer;
    return () => clearTimeout(timer);
  }, [text]);
  const applyNow = () => {
    if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    setKeyword(text.trim());
  };
  const clearSearch = () => {
    setText("");
    setKeyword("");
  };

  useEffect(() => {
    if (!sortOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!sortMenu.current?.contains(event.target as Node)) setSortOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setSortOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [sortOpen]);

  const page = loaded?.page ?? 1;
  const { translations, translating } = useCardTranslation(translator, translateOn, loaded?.cards ?? null, sort, page);
  const flipTranslate = () => {
    const next = !translateOn;
    setTranslateOn(next);
    writeText(kCatalogTranslateKey, next ? "1" : "0");
  };

  const stepHistory = (step: -1 | 1) => {
    const position = history.position + step;
    if (position < 0 || position >= history.pages.length) return;
    scrollOnAnswer.current = true;
    setPlace({ list, page: history.pages[position], history: { ...history, position } });
  };

  const total = loaded?.total ?? 0;
  const pages = pageCount(total);
  const sortChoice = kCatalogSortChoices.find((choice) => choice.value === sort);
  const sourceName = source === "nexus" ? "Nexus Mods" : "Thunderstore";
  const engineNote = loaded?.engine === "graphql" ? " · 全库分页" : loaded?.engine === "thunderstore" ? " · 社区全量" : "";

  let body;
  if (loading) {
    body = (
      <div className="catalog-grid" data-testid="catalog-skeleton">
        {Array.from({ length: 8 }, (_, index) => (
          <div key={index} className="catalog-card catalog-card--skeleton" />
        ))}
      </div>
    );
  } else if (error !== null) {
    const keyProblem = namesApiKey(error);
    body = (
      <div className="catalog-message catalog-message--error" role="alert">
        <p>{error}</p>
        {keyProblem ? (
          <>
            <p className="catalog-message__hint">
              模组库通过 N网官方 API 读取模组，需要一个免费的 API Key（在 N网个人页的 API 标签生成）。Key 只保存在本机，只发给 N网自己的服务器。
            </p>
            <button type="button" className="button button--primary" onClick={onConfigureKey}>
              配置 N网 API Key
            </button>
          </>
        ) : (
          <button type="button" className="button button--secondary" onClick={startOver}>
            重试
          </button>
        )}
      </div>
    );
  } else if (loaded && loaded.cards.length === 0) {
    body = keyword ? (
      <div className="catalog-message">
        <p>没有搜到与“{keyword}”相关的 mod。</p>
        <button type="button" className="button button--secondary" onClick={clearSearch}>
          清除搜索
        </button>
      </div>
    ) : (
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
  } else if (loaded) {
    body = (
      <>
        <div className="catalog-grid">
          {loaded.cards.map((card) => {
            const translated = translations.get(card.id);
            const title = translated?.name ? `${translated.name}（原文 ${card.name}）` : card.name;
            return (
              <article key={card.id} className="catalog-card" data-card-id={card.id}>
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
                  <button type="button" className="button button--primary" onClick={() => send(cardDownloadRequest(source, domain, card))}>
                    ⬇ 下载
                  </button>
                  <button type="button" className="button button--secondary" title="查看所有文件 / 历史版本" onClick={() => setVersionsOf(card)}>
                    版本
                  </button>
                </div>
              </article>
            );
          })}
        </div>
        <nav className="catalog-pager" aria-label="分页">
          <button type="button" disabled={page <= 1 || pageLoading} onClick={() => goTo(page - 1)}>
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
                onClick={() => goTo(item)}
              >
                {item}
              </button>
            ),
          )}
          <button type="button" disabled={page >= pages || pageLoading} onClick={() => goTo(page + 1)}>
            下一页
          </button>
          <span className="catalog-pager__total">共 {formatCatalogCount(total)} 个</span>
          {pageLoading ? <span className="catalog-pager__loading">加载中…</span> : null}
        </nav>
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
          <button type="button" title="后退（上一页）" disabled={history.position <= 0 || pageLoading} onClick={() => stepHistory(-1)}>
            ◀
          </button>
          <button
            type="button"
            title="前进（下一页）"
            disabled={history.position >= history.pages.length - 1 || pageLoading}
            onClick={() => stepHistory(1)}
          >
            ▶
          </button>
          <span className="catalog-search">
            <input
              type="search"
              aria-label="搜索模组"
              placeholder="搜索 mod…"
              value={text}
              onChange={(event) => setText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") applyNow();
                else if (event.key === "Escape") clearSearch();
              }}
            />
            {text ? (
              <button type="button" className="catalog-search__clear" title="清除搜索" onClick={clearSearch}>
                ×
              </button>
            ) : null}
          </span>
          <div className="catalog-sort" ref={sortMenu}>
            <button type="button" title="选择排序方式" disabled={loading} onClick={() => setSortOpen((open) => !open)}>
              排序 {sortChoice ? sortChoice.label : "排序"}
            </button>
            {sortOpen ? (
              <ul className="catalog-sort__menu" role="menu">
                {kCatalogSortChoices.map((choice) => (
                  <li key={choice.value}>
                    <button
                      type="button"
                      role="menuitem"
                      title={choice.hint}
                      onClick={() => {
                        setSort(choice.value);
                        setSortOpen(false);
                      }}
                    >
                      {choice.value === sort ? "✓ " : ""}
                      {choice.label}
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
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
      <div className="catalog-list__body" ref={grid}>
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
