// The browse screen: mod sites for the selected game, in the browsing view (or, in a plain browser, a frame), the
// sites of the user's own, and the download queue. The root creates it on the first visit and keeps it.
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { isDesktopShell } from "../../../client/core";
import { kDefaultEndpoints, useEndpoints } from "../../../client/endpoints";
import type { GameView } from "../../../client/types";
import { ContentFrame } from "../../../components/ui/content-frame";
import { EmptyState } from "../../../components/ui/empty-state";
import type { BrowseRequest } from "../hooks/use-browse-request";
import { useBrowseWebview, viewBounds } from "../hooks/use-browse-webview";
import { useNexusWebAuth } from "../hooks/use-nexus-web-auth";
import { useNexusDomain } from "../hooks/use-nexus-domain";
import { useNoticeLine } from "../hooks/use-notice-line";
import { DownloadQueueButton, DownloadQueuePanel, useDownloadQueue } from "../queue";
import { CatalogList } from "../catalog/catalog-list";
import { NexusKeyDialog } from "../catalog/key-dialog";
import { useCardOutcome } from "../catalog/use-card-outcome";
import type { CardTranslator } from "../catalog/use-card-translation";
import {
  builtinSites,
  catalogDomain,
  currentSite,
  gameSlug,
  kNexusSiteId,
  needsNexusMatch,
  offersNativeMode,
  readCustomSites,
  readHiddenSiteIds,
  readNativeMode,
  siteAddress,
  visibleSites,
  writeCustomSites,
  writeHiddenSiteIds,
  writeNativeMode,
  type BrowseGame,
  type BrowseSite,
} from "../sites";
import { SteamLoginDialog, useWorkshopTasks, WorkshopRowControls } from "../workshop";
import { CustomSiteDialog } from "./custom-site-dialog";
import "./browse.css";
import { Download, Globe, House, KeyRound, LibraryBig, MapPin, Plus } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";

export interface BrowseScreenProps {
  active: boolean;
  selectedGame: GameView | null;
  onOpenExternal: (url: string) => void;
  // The AI panel's request to open an address; answered once per nonce with whether it opened.
  request: BrowseRequest | null;
  onRequestAnswered: (nonce: number, opened: boolean) => void;
  // Whether the native browsing view covers the page, so that the floating buttons can stand back.
  onWebViewVisibleChange: (visible: boolean) => void;
  // Something of the page's own lies over the screen (the assistant's panel, a dialog of the root): the view,
  // drawn above the page, steps back while it is there.
  pageOverlayOpen?: boolean;
  // The offline translation for the native list's cards, lent by the root.
  cardTranslator?: CardTranslator | null;
}

// The screen's overlays over the browsing area; the view is hidden while any of them is open.
interface Overlays {
  customSite: boolean;
  nexusKey: boolean;
  queuePanel: boolean;
  steamLogin: boolean;
}

const kNoOverlays: Overlays = { customSite: false, nexusKey: false, queuePanel: false, steamLogin: false };

const withoutFinalSlash = (address: string) => address.replace(/\/+$/, "");

function browseGame(game: GameView | null): BrowseGame | null {
  if (!game) return null;
  const hint = game.executableHint;
  return { id: String(game.id ?? ""), name: String(game.name ?? ""), executableHint: typeof hint === "string" ? hint : null };
}

export function BrowseScreen({
  active,
  selectedGame,
  onOpenExternal,
  request,
  onRequestAnswered,
  onWebViewVisibleChange,
  pageOverlayOpen = false,
  cardTranslator = null,
}: BrowseScreenProps) {
  const inShell = isDesktopShell();
  // Until the program's addresses are in, the view is not built: it would open the sites' public hosts.
  const loaded = useEndpoints();
  const endpoints = loaded ?? kDefaultEndpoints;
  const builtins = useMemo(() => builtinSites(endpoints), [endpoints]);
  const [customSites, setCustomSites] = useState<BrowseSite[]>(readCustomSites);
  const [hiddenIds, setHiddenIds] = useState<string[]>(readHiddenSiteIds);
  const [selectedId, setSelectedId] = useState(kNexusSiteId);
  const [nativeChosen, setNativeChosen] = useState(readNativeMode);
  const [overlays, setOverlays] = useState<Overlays>(kNoOverlays);
  const [retry, setRetry] = useState(0);
  const [frameKey, setFrameKey] = useState(0);
  const notice = useNoticeLine();
  const area = useRef<HTMLDivElement | null>(null);
  const nativeArea = useRef<HTMLDivElement | null>(null);

  const game = browseGame(selectedGame);
  const slug = gameSlug(game?.executableHint);
  const visible = visibleSites(builtins, customSites, hiddenIds);
  const site = currentSite(visible, selectedId);
  const siteId = site?.id;
  useEffect(() => {
    if (siteId && siteId !== selectedId) setSelectedId(siteId);
  }, [siteId, selectedId]);

  const nativeOffered = offersNativeMode(inShell, site);
  const native = nativeChosen && nativeOffered;
  const needed = needsNexusMatch(site, game);
  const domain = useNexusDomain({
    inShell,
    active,
    needed,
    gameId: game?.id ?? "",
    gameName: game?.name ?? "",
    slug,
    retry,
  });
  const address = siteAddress({ site, game, nexusWeb: endpoints.nexusWeb, needed, match: domain.match, failed: domain.failed });
  const matched = domain.match && game && domain.match.gameId === game.id ? domain.match : null;

  const setOverlay = useCallback((key: keyof Overlays, open: boolean) => setOverlays((now) => ({ ...now, [key]: open })), []);
  const anyOverlay = overlays.customSite || overlays.nexusKey || overlays.queuePanel || overlays.steamLogin;

  const chooseWebMode = useCallback(() => {
    setNativeChosen(false);
    writeNativeMode(false);
  }, []);
  const chooseNativeMode = useCallback(() => {
    setNativeChosen(true);
    writeNativeMode(true);
  }, []);

  const view = useBrowseWebview({
    inShell,
    active,
    native,
    chooseWebMode,
    siteIsNexus: site?.id === kNexusSiteId,
    address,
    overlayOpen: anyOverlay || site === null || loaded === null,
    coveredByPage: pageOverlayOpen,
    area,
    notify: (message) => notice.show(message),
    request,
    onRequestAnswered,
    onVisibleChange: onWebViewVisibleChange,
  });

  // The queue lives as long as the screen; its back button returns the view to the current site.
  const queue = useDownloadQueue(selectedGame?.id ?? null, {
    notify: notice.show,
    site: site ? { name: site.name, url: address } : null,
    onBackToSite: view.returnToSite,
    renderKindControls: (entry) => <WorkshopRowControls entry={entry} tasks={workshop} />,
  });
  // Workshop tasks fill Workshop rows of the queue and open the Steam login dialog when they need an account.
  const workshop = useWorkshopTasks(queue, {
    selectedGameId: selectedGame?.id ?? null,
    notify: notice.show,
    loginOpen: overlays.steamLogin,
    setLoginOpen: (open) => setOverlay("steamLogin", open),
  });

  useNexusWebAuth({
    active,
    native,
    nexusWeb: endpoints.nexusWeb,
    notify: notice.show,
    returnToNative: chooseNativeMode,
    measure: () => viewBounds(area.current ?? nativeArea.current),
    view,
  });

  const cards = useCardOutcome({
    notify: notice.show,
    keyOpen: overlays.nexusKey,
    setKeyOpen: useCallback((open: boolean) => setOverlay("nexusKey", open), [setOverlay]),
  });

  // Showing the screen in web mode, or switching to it, closes whatever covered the site.
  useEffect(() => {
    if (active && !native) setOverlays(kNoOverlays);
  }, [active, native]);
  // A new address for the site closes what belongs to the old one; the site dialog stays, since restoring a
  // site from it selects that site with the dialog open.
  const closeSiteOverlays = useEffectEvent(() => {
    if (active && !native) setOverlays((now) => ({ ...now, nexusKey: false, queuePanel: false, steamLogin: false }));
  });
  useEffect(() => closeSiteOverlays(), [address]);
  useEffect(() => {
    if (!active) setOverlay("queuePanel", false);
  }, [active, setOverlay]);

  const selectSite = (next: BrowseSite) => {
    setSelectedId(next.id);
    if (!offersNativeMode(inShell, next)) setNativeChosen(false);
    if (!inShell) setFrameKey((key) => key + 1);
  };

  const removeSite = (target: BrowseSite) => {
    const rest = visible.filter((other) => other.id !== target.id);
    if (target.builtin) {
      const hidden = [...hiddenIds.filter((id) => id !== target.id), target.id];
      setHiddenIds(hidden);
      writeHiddenSiteIds(hidden);
    } else {
      const kept = customSites.filter((other) => other.id !== target.id);
      setCustomSites(kept);
      writeCustomSites(kept);
    }
    if (site?.id === target.id && rest.length > 0) selectSite(rest[0]);
  };

  const restoreSite = (id: string) => {
    const hidden = hiddenIds.filter((other) => other !== id);
    setHiddenIds(hidden);
    writeHiddenSiteIds(hidden);
    setSelectedId(id);
  };

  const addSite = (added: BrowseSite) => {
    const sites = [...customSites, added];
    setCustomSites(sites);
    writeCustomSites(sites);
    selectSite(added);
    setOverlay("customSite", false);
  };

  const openDialog = () => setOverlay("customSite", true);
  const dialog = overlays.customSite ? (
    <CustomSiteDialog
      hiddenSites={builtins.filter((builtin) => hiddenIds.includes(builtin.id))}
      onRestore={restoreSite}
      onAdd={addSite}
      onClose={() => setOverlay("customSite", false)}
    />
  ) : null;

  if (!site) {
    return (
      <section className="browse-screen" data-screen="browse-mods">
        <header className="browse-screen__header">
          <div>
            <h1 className="browse-screen__title">浏览 Mod 站</h1>
            <p className="browse-screen__subtitle">添加站点开始浏览</p>
          </div>
        </header>
        <EmptyState
          title="还没有可用的站点"
          action={
            <button type="button" className="button button--primary" onClick={openDialog}>
              添加网址 / 恢复内置站点
            </button>
          }
        />
        {dialog}
        <SteamLoginDialog tasks={workshop} />
      </section>
    );
  }

  const nexusWeb = withoutFinalSlash(endpoints.nexusWeb);
  const nexusUsers = withoutFinalSlash(endpoints.nexusUsers);
  const loginButton =
    inShell && site.id === kNexusSiteId ? (
      view.loggedIn === true ? (
        <button
          type="button"
          className="button button--secondary browse-login browse-login--in"
          title={'已在 N网 登录；点击进入 "我的内容"'}
          onClick={() => void view.openInView(`${nexusWeb}/users/myaccount`)}
        >
          ✓ N网 已登录
        </button>
      ) : (
        <button
          type="button"
          className="button button--secondary browse-login"
          title="点击在 N网 登录一次。登录后免费账号下载时会自动走授权流程，不再被重定向"
          onClick={() => void view.openInView(`${nexusUsers}/auth/sign_in`)}
        >
          <IconLabel icon={KeyRound}>登录 N网</IconLabel>
        </button>
      )
    ) : null;

  const toolbarAddress = view.shownAddress ?? (address || "—");
  const domainStatus =
    site.id === kNexusSiteId && needed ? (
      matched ? (
        <span className="browse-toolbar__domain">已匹配 N网分区：{matched.name}</span>
      ) : domain.failed ? (
        <button type="button" className="browse-toolbar__retry" title="重新按游戏名匹配 N网分区" onClick={() => setRetry((n) => n + 1)}>
          分区匹配失败，点击重试
        </button>
      ) : (
        <span className="browse-toolbar__domain">正在智能匹配 N网分区…</span>
      )
    ) : null;

  return (
    <section className="browse-screen" data-screen="browse-mods">
      <header className="browse-screen__header">
        <div>
          <h1 className="browse-screen__title">浏览 Mod 站</h1>
          <p className="browse-screen__subtitle">
            当前游戏 <strong>{game?.name || "未选择游戏"}</strong>
          </p>
        </div>
        <div className="browse-screen__header-actions">
          {loginButton}
          <button type="button" className="button button--secondary" onClick={openDialog}>
            <IconLabel icon={Plus}>添加网址</IconLabel>
          </button>
        </div>
      </header>

      <div className="browse-screen__tabs" role="tablist">
        {visible.map((tab) => (
          <div key={tab.id} className={`browse-tab${tab.id === site.id ? " browse-tab--current" : ""}`}>
            <button type="button" role="tab" aria-selected={tab.id === site.id} className="browse-tab__select" onClick={() => selectSite(tab)}>
              <IconLabel icon={tab.builtin ? House : Globe}>{tab.name}</IconLabel>
            </button>
            <button
              type="button"
              className="browse-tab__remove"
              title={tab.builtin ? "隐藏该内置站点（可在添加网址中恢复）" : "删除该网址"}
              onClick={() => removeSite(tab)}
            >
              −
            </button>
          </div>
        ))}
        {nativeOffered ? (
          <div className="browse-mode-switch" title="模组库：直接调站点官方接口列模组，卡片式下载；网页：内嵌浏览原站">
            <button type="button" aria-pressed={!native} className={native ? "" : "browse-mode-switch--on"} onClick={chooseWebMode}>
              <IconLabel icon={Globe}>网页</IconLabel>
            </button>
            <button type="button" aria-pressed={native} className={native ? "browse-mode-switch--on" : ""} onClick={chooseNativeMode}>
              <IconLabel icon={LibraryBig}>模组库</IconLabel>
            </button>
          </div>
        ) : null}
        {inShell ? (
          <DownloadQueueButton queue={queue} open={overlays.queuePanel} onToggle={() => setOverlay("queuePanel", !overlays.queuePanel)} />
        ) : null}
      </div>

      {native ? null : (
        <div className="browse-toolbar">
          <button
            type="button"
            disabled={!inShell}
            title={inShell ? "后退" : "后退（仅桌面端内嵌浏览器）"}
            onClick={view.back}
          >
            ◀
          </button>
          <button
            type="button"
            disabled={!inShell}
            title={inShell ? "前进" : "前进（仅桌面端内嵌浏览器）"}
            onClick={view.forward}
          >
            ▶
          </button>
          <span className="browse-toolbar__address" title={toolbarAddress}>
            <IconLabel icon={MapPin}>{toolbarAddress}</IconLabel>
          </span>
          {domainStatus}
          <button type="button" title="重新加载" onClick={() => (inShell ? view.reload() : setFrameKey((key) => key + 1))}>
            ↻ 刷新
          </button>
        </div>
      )}

      <div className="browse-screen__stage">
        {native ? (
          <div ref={nativeArea} className="browse-native" data-testid="browse-native">
            <CatalogList
              source={site.id === "thunderstore" ? "thunderstore" : "nexus"}
              domain={catalogDomain(site, game, domain.match)}
              gameName={game?.name ?? ""}
              refreshTick={cards.refreshTick}
              onConfigureKey={cards.openKeyDialog}
              onOpenPage={onOpenExternal}
              onRetryDomain={site.id === kNexusSiteId && needed ? () => setRetry((n) => n + 1) : undefined}
              translator={cardTranslator}
            />
          </div>
        ) : inShell ? (
          <div ref={area} className="browse-screen__area" data-testid="browse-area">
            {view.created ? null : view.createError ? (
              <div className="browse-screen__placeholder" data-testid="browse-unavailable">
                <p>{view.createError}</p>
                <p>
                  可以在自己的浏览器中打开：
                  <a href={address} target="_blank" rel="noreferrer">
                    {address}
                  </a>
                </p>
              </div>
            ) : (
              <div className="browse-screen__placeholder">正在加载 {site.name}...</div>
            )}
            {view.loading ? (
              <div className="browse-loading" data-testid="browse-loading">
                <span className="browse-loading__mark">M</span>
                <span>正在加载 {site.name}...</span>
              </div>
            ) : null}
          </div>
        ) : (
          <div className="browse-screen__area" data-testid="browse-area">
            <ContentFrame
              key={frameKey}
              src={address}
              title={site.name}
              loadingTitle={`正在加载 ${site.name}...（浏览器预览模式，N网可能拒绝嵌入）`}
              allow="fullscreen"
              allowFullScreen
              referrerPolicy="no-referrer"
            />
          </div>
        )}
        <DownloadQueuePanel queue={queue} open={overlays.queuePanel} onClose={() => setOverlay("queuePanel", false)} />
      </div>

      {notice.text ? (
        <div className="browse-screen__notice" role="status">
          {notice.text}
        </div>
      ) : null}

      <footer className="browse-screen__footer">
        <span>{game ? `当前游戏：${game.name}` : "⚠ 未选择游戏，站点可能不会自动定位到对应页面"}</span>
        <IconLabel icon={Download}>{inShell ? "原生浏览模式，点击下载将自动保存到当前游戏目录" : "浏览器预览模式"}</IconLabel>
      </footer>
      {dialog}
      <SteamLoginDialog tasks={workshop} />
      {overlays.nexusKey ? <NexusKeyDialog nexusWeb={nexusWeb} onSave={cards.saveKey} onClose={cards.closeKeyDialog} /> : null}
    </section>
  );
}
