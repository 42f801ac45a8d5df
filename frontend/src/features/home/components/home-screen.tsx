// The home screen: figures about the user's library, the conflict reminder, and the cards and quick links that
// the maker publishes through the content backend.
import { useState } from "react";
import type { HomeAnnouncement, HomeContent, HomeQuickLink } from "../../../client/content-backend";
import { EmptyState } from "../../../components/ui/empty-state";
import { LoadingCard } from "../../../components/ui/loading-card";
import { SectionFrame } from "../../../components/ui/section-frame";
import { useRootActions } from "../../../lib/root-actions";
import { useRefreshStaleHomeData } from "../api/home-queries";
import { hasHomeContent, kSmallCardPlaces, libraryFigures, selectHomeCards } from "../cards/home-cards";
import "./home.css";

export interface HomeScreenProps {
  homeContent: HomeContent | undefined;
  homeLoading: boolean;
  modCountSummary: unknown;
  conflictCount: number;
  pendingDownloadCount: number;
}

export function HomeScreen({ homeContent, homeLoading, modCountSummary, conflictCount, pendingDownloadCount }: HomeScreenProps) {
  const { navigate, openExternal } = useRootActions();
  useRefreshStaleHomeData();
  const open = (url: string | undefined) => {
    if (url) void openExternal(url);
  };
  const cards = selectHomeCards(homeContent);
  let body;
  if (homeLoading && homeContent === undefined) {
    body = <LoadingCard title="正在加载首页内容..." subtitle="从后台获取最新公告与快链" />;
  } else if (!hasHomeContent(cards)) {
    body = <EmptyState title="后台还没有配置首页内容" description="请到「内容运营」中添加公告卡片或快链。" />;
  } else {
    body = (
      <>
        <FigureStrip
          summary={modCountSummary}
          conflictCount={conflictCount}
          pendingDownloadCount={pendingDownloadCount}
          onOpenMods={() => navigate("mods")}
        />
        <div className="home-grid">
          <div className="home-grid__large">
            {cards.large ? (
              <HomeCard card={cards.large} size="large" onOpen={open} />
            ) : (
              <div className="home-card home-card--placeholder home-card--large">等待大卡片</div>
            )}
          </div>
          <div className="home-grid__small">
            {Array.from({ length: kSmallCardPlaces }, (_, index) => {
              const card = cards.small[index];
              return card ? (
                <HomeCard key={String(card.id)} card={card} size="small" onOpen={open} />
              ) : (
                <div key={`empty-${index}`} className="home-card home-card--placeholder" data-testid="home-card-placeholder" />
              );
            })}
          </div>
        </div>
        {cards.quickLinks.length > 0 ? (
          <div className="home-links">
            {cards.quickLinks.map((link) => (
              <QuickLink key={String(link.id)} link={link} onOpen={open} />
            ))}
          </div>
        ) : null}
      </>
    );
  }
  return (
    <SectionFrame section="home" title="首页" subtitle="资讯与动态">
      {body}
    </SectionFrame>
  );
}

function FigureStrip(props: { summary: unknown; conflictCount: number; pendingDownloadCount: number; onOpenMods: () => void }) {
  const figures = libraryFigures(props.summary);
  return (
    <div className="home-figures" data-testid="home-figures">
      <div className="home-figure" data-figure="mods">
        <span className="home-figure__label">MOD</span>
        <span className="home-figure__value">{figures.mods}</span>
      </div>
      <div className="home-figure" data-figure="games">
        <span className="home-figure__label">游戏</span>
        <span className="home-figure__value">{figures.games}</span>
        {figures.gamesSuffix ? <span className="home-figure__suffix">{figures.gamesSuffix}</span> : null}
      </div>
      <div className={`home-figure ${props.pendingDownloadCount > 0 ? "home-figure--hot" : ""}`} data-figure="downloads">
        <span className="home-figure__label">下载中</span>
        <span className="home-figure__value">{props.pendingDownloadCount}</span>
      </div>
      <div className="home-figures__conflicts">
        {props.conflictCount > 0 ? (
          <button type="button" className="home-conflicts home-conflicts--open" title="打开 Korvel处理冲突" onClick={props.onOpenMods}>
            <span aria-hidden="true">⚠</span> {props.conflictCount} 组冲突待处理 <span aria-hidden="true">→</span>
          </button>
        ) : (
          <span className="home-conflicts home-conflicts--clear">
            <span aria-hidden="true">✓</span> 无未处理冲突
          </span>
        )}
      </div>
    </div>
  );
}

function HomeCard({ card, size, onOpen }: { card: HomeAnnouncement; size: "large" | "small"; onOpen: (url: string | undefined) => void }) {
  const [loaded, setLoaded] = useState(false);
  return (
    <button type="button" className={`home-card home-card--${size}`} onClick={() => onOpen(card.target_url)}>
      {card.image_url ? (
        <img
          className={`home-card__picture ${loaded ? "home-card__picture--loaded" : ""}`}
          src={card.image_url}
          alt=""
          loading="eager"
          onLoad={() => setLoaded(true)}
        />
      ) : (
        <span className="home-card__backdrop" aria-hidden="true" />
      )}
      <span className="home-card__arrow" aria-hidden="true">
        ↗
      </span>
      <span className="home-card__text">
        {card.badge ? <span className="home-card__badge">{card.badge}</span> : null}
        <span className="home-card__title">{card.title ?? ""}</span>
        {card.subtitle ? <span className="home-card__subtitle">{card.subtitle}</span> : null}
      </span>
    </button>
  );
}

function QuickLink({ link, onOpen }: { link: HomeQuickLink; onOpen: (url: string | undefined) => void }) {
  return (
    <button type="button" className="home-link" onClick={() => onOpen(link.url)}>
      <span className="home-link__text">
        <span className="home-link__label">{link.label ?? ""}</span>
        {link.description ? <span className="home-link__description">{link.description}</span> : null}
      </span>
      <span className="home-link__hint">点击跳网页 →</span>
    </button>
  );
}
