// The browse screen: mod sites for the selected game, in the browsing view (or, in a plain browser, a frame), the
// sites of the user's own, and the download queue. The root creates it on the first visit and keeps it.
import { useCallback, useMemo, useRef, useState } from "react";
import { isDesktopShell } from "../../../client/core";
import { kDefaultEndpoints, useEndpoints } from "../../../client/endpoints";
import type { GameView } from "../../../client/types";
import type { BrowseRequest } from "../hooks/use-browse-request";
import { useBrowseOverlays, useOverlaysFollowScreen } from "../hooks/use-browse-overlays";
import { useBrowseSites, type BrowseSites } from "../hooks/use-browse-sites";
import { useBrowseWebview } from "../hooks/use-browse-webview";
import { viewBounds } from "../hooks/use-view-placement";
import { useNexusWebAuth } from "../hooks/use-nexus-web-auth";
import { useNoticeLine } from "../hooks/use-notice-line";
import { useScreenDownloads } from "../hooks/use-screen-downloads";
import { useSiteAddress } from "../hooks/use-site-address";
import { DownloadQueueButton, DownloadQueuePanel } from "../queue";
import { CatalogList } from "../catalog/catalog-list";
import { NexusKeyDialog } from "../catalog/key-dialog";
import { useCardOutcome } from "../catalog/use-card-outcome";
import type { CardTranslator } from "../catalog/use-card-translation";
import { builtinSites, catalogDomain, kNexusSiteId, offersNativeMode, type BrowseGame } from "../sites";
import { SteamLoginDialog } from "../workshop";
import { BrowseFooter, BrowsePreviewFrame, BrowseViewArea, BrowseWithoutSites } from "./browse-stage";
import { BrowseModeSwitch, BrowseTabs } from "./browse-tabs";
import { BrowseHeader, NexusLoginButton, withoutFinalSlash } from "./browse-header";
import { BrowseToolbar, NexusDomainStatus } from "./browse-toolbar";
import { CustomSiteDialog } from "./custom-site-dialog";
import "./browse.css";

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
  const [frameKey, setFrameKey] = useState(0);
  const reloadFrame = () => setFrameKey((key) => key + 1);
  const sites = useBrowseSites(builtins, inShell, reloadFrame);
  const overlayState = useBrowseOverlays();
  const { overlays, setOverlay } = overlayState;
  const notice = useNoticeLine();
  const area = useRef<HTMLDivElement | null>(null);
  const nativeArea = useRef<HTMLDivElement | null>(null);

  const game = browseGame(selectedGame);
  const { site, chooseWebMode, chooseNativeMode } = sites;
  const nativeOffered = offersNativeMode(inShell, site);
  const native = sites.nativeChosen && nativeOffered;
  const { address, needed, domain, matched, retryDomain } = useSiteAddress({ inShell, active, site, game, nexusWeb: endpoints.nexusWeb });

  const view = useBrowseWebview({
    inShell,
    active,
    native,
    chooseWebMode,
    siteIsNexus: site?.id === kNexusSiteId,
    address,
    overlayOpen: overlayState.anyOverlay || site === null || loaded === null,
    coveredByPage: pageOverlayOpen,
    area,
    notify: (message) => notice.show(message),
    request,
    onRequestAnswered,
    onVisibleChange: onWebViewVisibleChange,
  });

  const { queue, workshop } = useScreenDownloads({
    selectedGameId: selectedGame?.id ?? null,
    notify: notice.show,
    site: site ? { name: site.name, url: address } : null,
    returnToSite: view.returnToSite,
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

  useOverlaysFollowScreen(overlayState, active, native, address);

  const openDialog = () => setOverlay("customSite", true);
  const dialog = overlays.customSite ? <SiteDialog sites={sites} onClose={() => setOverlay("customSite", false)} /> : null;

  if (!site) {
    return (
      <BrowseWithoutSites onOpenDialog={openDialog}>
        {dialog}
        <SteamLoginDialog tasks={workshop} />
      </BrowseWithoutSites>
    );
  }

  const nexusWeb = withoutFinalSlash(endpoints.nexusWeb);
  const onNexus = site.id === kNexusSiteId;
  const toolbarAddress = view.shownAddress ?? (address || "—");

  return (
    <section className="browse-screen" data-screen="browse-mods">
      <BrowseHeader gameName={game?.name ?? ""} onAddSite={openDialog}>
        {inShell && onNexus ? (
          <NexusLoginButton loggedIn={view.loggedIn} endpoints={endpoints} openInView={view.openInView} />
        ) : null}
      </BrowseHeader>

      <BrowseTabs sites={sites.visible} currentId={site.id} onSelect={sites.selectSite} onRemove={sites.removeSite}>
        {nativeOffered ? <BrowseModeSwitch native={native} onWeb={chooseWebMode} onNative={chooseNativeMode} /> : null}
        {inShell ? (
          <DownloadQueueButton queue={queue} open={overlays.queuePanel} onToggle={() => setOverlay("queuePanel", !overlays.queuePanel)} />
        ) : null}
      </BrowseTabs>

      {native ? null : (
        <BrowseToolbar
          inShell={inShell}
          address={toolbarAddress}
          domainStatus={onNexus && needed ? <NexusDomainStatus matched={matched} failed={domain.failed} onRetry={retryDomain} /> : null}
          onBack={view.back}
          onForward={view.forward}
          onReload={() => (inShell ? view.reload() : reloadFrame())}
        />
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
              onRetryDomain={onNexus && needed ? retryDomain : undefined}
              translator={cardTranslator}
            />
          </div>
        ) : inShell ? (
          <BrowseViewArea areaRef={area} siteName={site.name} address={address} view={view} />
        ) : (
          <BrowsePreviewFrame frameKey={frameKey} siteName={site.name} address={address} />
        )}
        <DownloadQueuePanel queue={queue} open={overlays.queuePanel} onClose={() => setOverlay("queuePanel", false)} />
      </div>

      <BrowseFooter notice={notice.text} gameName={game ? game.name : null} inShell={inShell} />
      {dialog}
      <SteamLoginDialog tasks={workshop} />
      {overlays.nexusKey ? <NexusKeyDialog nexusWeb={nexusWeb} onSave={cards.saveKey} onClose={cards.closeKeyDialog} /> : null}
    </section>
  );
}

// The dialog that adds a site of the user's own or brings a hidden built-in one back; adding one closes it.
function SiteDialog({ sites, onClose }: { sites: BrowseSites; onClose: () => void }) {
  return (
    <CustomSiteDialog
      hiddenSites={sites.hiddenBuiltins}
      onRestore={sites.restoreSite}
      onAdd={(added) => {
        sites.addSite(added);
        onClose();
      }}
      onClose={onClose}
    />
  );
}
