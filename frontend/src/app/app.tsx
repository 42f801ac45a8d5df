// The application root: composes the frame of the page, the route table and the dialog registry from what the
// features offer, and hands the screens the page-wide actions.
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState, type CSSProperties } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { isDesktopShell, nextCounter } from "../client/core";
import { resolveBackendBaseUrl } from "../client/content-backend";
import { buildContentConfig } from "../client/content-config";
import { useEndpoints } from "../client/endpoints";
import type { ModRecord } from "../client/types";
import { FloatingOrb } from "../components/ui/floating-orb";
import { LoadingCard } from "../components/ui/loading-card";
import { NoticeToast } from "../components/ui/notice-toast";
import { AiAssistant } from "../features/ai/components/ai-assistant";
import { useBrowseRequest, useNxmLinks } from "../features/browse/hooks/use-browse-request";
import { useBrowseView } from "../features/browse/hooks/use-browse-view";
import { useCloudUpdate } from "../features/cloud-update/hooks/use-cloud-update";
import { BackgroundLayer } from "../features/appearance/components/background-layer";
import { useAppearance } from "../features/appearance/hooks/use-appearance";
import { FooterVersion, VersionButton } from "../features/desktop-update/components/version-button";
import { useDesktopUpdate } from "../features/desktop-update/hooks/use-desktop-update";
import { gameKeys, useCatalogGames, useModManagerState, useTutorialLinks } from "../features/games/api/game-queries";
import { useSelectedGame } from "../features/games/hooks/use-selected-game";
import { useUsageTip } from "../features/games/hooks/use-usage-tip";
import { useHomeContent, useModCountSummary } from "../features/home/api/home-queries";
import { AnnouncementOrb } from "../features/home/components/startup-announcement-dialog";
import { useStartupAnnouncement } from "../features/home/hooks/use-startup-announcement";
import { modKeys, useGameModsEntry } from "../features/mods/api/mod-queries";
import { conflictGroups, ConflictsView } from "../features/mods/conflicts/conflicts-view";
import { useConflictAlert } from "../features/mods/hooks/use-conflict-alert";
import { useDetectNewMods } from "../features/mods/hooks/use-detect-new-mods";
import { useModControls } from "../features/mods/hooks/use-mod-controls";
import { useModDownloadEvents } from "../features/mods/hooks/use-mod-download-events";
import { currentOrderNames } from "../features/mods/list/mod-view";
import { useModProfiles } from "../features/profiles/api/profile-queries";
import { ModsScreenHeader } from "../features/profiles/components/mods-screen-header";
import { useSettingsActions } from "../features/settings/hooks/use-settings-actions";
import { useAppSummary, useShellState } from "../features/shell/api/shell-queries";
import { useRestoreBaseline } from "../features/baseline/use-baseline-flows";
import { useModImport } from "../features/import/use-mod-import";
import { pathSystemOf } from "../lib/baseline-paths";
import { LocalizeStatus } from "../features/translate/localize-status";
import { modNeedsLocalization, type LocalizableMod } from "../features/translate/mod-text";
import { useModLocalizer } from "../features/translate/use-mod-localizer";
import { errorText } from "../lib/error-text";
import { useNotices, type Notify } from "../lib/notices";
import { usePerGameMaps } from "../lib/per-game-maps";
import { RootActionsContext, type AskRequest, type RootActions } from "../lib/root-actions";
import { kKeptAliveSections, sectionFromPath, sectionPath, type SectionKey } from "../lib/sections";
import { DialogLayer, isDialogBuilt, type DialogKind, type DialogTarget } from "./dialogs";
import { useFrontendReadyHandshake } from "./handshake";
import { HeaderStrip } from "./header-strip";
import { useModFileWork } from "./mod-file-work";
import { kRoutes, type ScreenInputs } from "./routes";
import { navigateTo, usePathname } from "./router";
import { Sidebar } from "./sidebar";
import { overlayLine, StartupOverlay, useStartupOverlay } from "./startup-overlay";
import { ServedFileChooser } from "../components/served-file-chooser";
import { TitleBar } from "./title-bar";
import { useOpeners } from "./use-page-actions";
import { useWindowClose } from "./use-window-close";

// The entries a full refresh asks for again; two of them ("startup-checks", "game-setup") the page does not
// create yet, so refreshing them does nothing.
const kFullRefreshPrefixes = [
  gameKeys.modManagerState,
  ["desktop", "game-mods"],
  ["desktop", "shell-state"],
  ["desktop", "startup-checks"],
  ["desktop", "game-setup"],
  ["desktop", "mod-analysis"],
];

// A base entry that fails after its retry leaves the screens without data; the user is told why, so that an empty
// screen is never taken for an empty library.
function useFailureNotice(entry: { isError: boolean; error: unknown; errorUpdatedAt: number }, notify: Notify) {
  const tell = useEffectEvent(() => {
    if (entry.isError) notify(errorText(entry.error) || "读取后端数据失败。", "error", "workspace");
  });
  // Once for each failure: the time of the latest error marks a new one.
  useEffect(() => tell(), [entry.errorUpdatedAt]);
}

// The notice stands at the window's top right, but never over the header row, whose right end holds "刷新":
// its top follows the header's bottom edge as the header wraps or the window changes.
function useNoticeTop(header: React.RefObject<HTMLDivElement | null>, section: SectionKey): number {
  const [top, setTop] = useState(kNoticeTop);
  useEffect(() => {
    // The wrapper draws no box of its own; the header row inside it is measured (none on home and browse).
    const element = header.current?.firstElementChild ?? null;
    const measure = () => {
      const bottom = element ? element.getBoundingClientRect().bottom : 0;
      setTop(Math.max(kNoticeTop, Math.round(bottom) + kNoticeGap));
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" || !element ? null : new ResizeObserver(measure);
    if (observer && element) observer.observe(element);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [header, section]);
  return top;
}

const kNoticeTop = 44;
const kNoticeGap = 8;

export function App() {
  const queryClient = useQueryClient();
  const pathname = usePathname();
  const section = sectionFromPath(pathname);
  const inShell = isDesktopShell();

  const appSummary = useAppSummary();
  const shellState = useShellState();
  const modManagerState = useModManagerState();
  const modCountSummary = useModCountSummary();
  // The content backend's requests wait for the endpoints record, which names its address.
  const endpoints = useEndpoints();
  const backendBase = useMemo(() => (endpoints ? resolveBackendBaseUrl(buildContentConfig(endpoints)) : ""), [endpoints]);

  const modStateLoading = modManagerState.data === undefined && modManagerState.isFetching;
  const shellStateLoading = shellState.data === undefined && shellState.isFetching;
  const overlayPhase = useStartupOverlay({ modStateLoading, shellStateLoading });
  useFrontendReadyHandshake(modManagerState.data !== undefined);

  const { notice, history, notify } = useNotices();
  const updater = useDesktopUpdate(appSummary.data?.appVersion);
  useFailureNotice(appSummary, notify);
  useFailureNotice(shellState, notify);
  useFailureNotice(modManagerState, notify);
  const modFileWork = useModFileWork();
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const [dialogTarget, setDialogTarget] = useState<DialogTarget>({});
  const [confirmation, setConfirmation] = useState<AskRequest | null>(null);
  const [conflictsOpen, setConflictsOpen] = useState(false);
  const [searchText, setSearchText] = useState("");
  const [refreshBusy, setRefreshBusy] = useState(false);
  // 0 until an operation replaces mod files: pictures are fetched without a cache-busting parameter until then.
  const [imageNonce, setImageNonce] = useState(0);
  const [visited, setVisited] = useState<Set<SectionKey>>(() => new Set([section]));
  const [webViewVisible, setWebViewVisible] = useState(false);
  const [assistantOpen, setAssistantOpen] = useState(false);
  const perGameMaps = usePerGameMaps();
  const headerRow = useRef<HTMLDivElement | null>(null);
  const noticeTop = useNoticeTop(headerRow, section);

  const games = modManagerState.data?.games ?? [];
  const { selectedGame, selectedGameId, selectGame } = useSelectedGame(games);
  const catalogGames = useCatalogGames(backendBase);
  const home = useHomeContent(backendBase);
  const announcement = useStartupAnnouncement(backendBase);
  const cloudUpdate = useCloudUpdate(backendBase, selectedGameId);
  const tutorialLinks = useTutorialLinks(backendBase);
  const conflictAlert = useConflictAlert(selectedGameId, section === "mods");
  useModProfiles(selectedGameId);

  useEffect(() => {
    setVisited((previous) => (previous.has(section) ? previous : new Set(previous).add(section)));
  }, [section]);

  useBrowseView({
    inShell,
    shown: section === "browse-mods",
    created: visited.has("browse-mods"),
    startedUp: overlayPhase === "gone",
  });

  const navigate = useCallback((key: SectionKey) => navigateTo(sectionPath(key)), []);
  const renewImageNonce = useCallback(() => setImageNonce(nextCounter()), []);
  const showBrowse = useCallback(() => navigate("browse-mods"), [navigate]);
  const { request: browseRequest, openInBrowsingView, answerBrowseRequest } = useBrowseRequest(showBrowse);
  useNxmLinks(openInBrowsingView);

  const localizer = useModLocalizer({
    notify: (message, tone) => notify(message, tone, "mod"),
    onSaved: (gameId, mods) => {
      if (Array.isArray(mods)) queryClient.setQueryData(modKeys.gameMods(gameId), mods);
    },
  });
  const autoLocalize = shellState.data?.settings.autoLocalizeMods === true;
  useModDownloadEvents({
    notify,
    renewImageNonce,
    refreshLibrary: () => queryClient.refetchQueries({ queryKey: gameKeys.modManagerState }),
    onImported: (gameId, mods) => {
      if (!autoLocalize) return;
      const pending = (mods as LocalizableMod[]).filter(modNeedsLocalization);
      if (pending.length > 0) void localizer.localizeMods(gameId, pending, { silent: true });
    },
  });

  const fullRefresh = useCallback(async () => {
    setRefreshBusy(true);
    try {
      await Promise.allSettled(
        kFullRefreshPrefixes.map((queryKey) => queryClient.invalidateQueries({ queryKey, refetchType: "active" })),
      );
    } finally {
      setRefreshBusy(false);
    }
  }, [queryClient]);

  const modControls = useModControls({
    games,
    notify,
    renewImageNonce,
    trackModFileWork: modFileWork.track,
    displayOrders: perGameMaps.displayOrders,
  });

  // On the mods screen the header's refresh looks for mod files that changed outside the program.
  const detection = useDetectNewMods(notify, renewImageNonce);
  const refreshFromHeader = () =>
    section === "mods" && selectedGame ? detection.run(selectedGame.id) : fullRefresh();

  const { openPath, openExternal } = useOpeners(notify);
  const settingsActions = useSettingsActions({ notify, fullRefresh, openPath });
  const appearance = useAppearance(shellState.data?.settings, settingsActions.backgroundNonce, notify);
  useUsageTip({
    shown: section === "mods",
    game: selectedGame, records: catalogGames.data ?? [],
    localIds: perGameMaps.catalogLocalIds.values,
    ask: setConfirmation,
  });
  const showConflicts = useCallback(() => setConflictsOpen(true), []);
  const openExternalUrl = (url: string) => void openExternal(url);

  const modImport = useModImport({
    notify,
    fullRefresh,
    renewImageNonce,
    trackModFileWork: modFileWork.track,
    // The import may end while another dialog is open; only its own is closed.
    closeDialog: () => setDialog((open) => (open === "import-mod" ? null : open)),
    onImported: (gameId, mods) => {
      if (!autoLocalize || !Array.isArray(mods)) return;
      const pending = (mods as LocalizableMod[]).filter(modNeedsLocalization);
      if (pending.length > 0) void localizer.localizeMods(gameId, pending, {});
    },
  });
  const { opened: importOpened } = modImport;

  const openDialog = useCallback(
    (kind: DialogKind, target: DialogTarget = {}) => {
      if (!isDialogBuilt(kind)) return notify("该功能尚未构建", "error", "workspace");
      if (kind === "import-mod") importOpened();
      setDialogTarget(target);
      setDialog(kind);
    },
    [notify, importOpened],
  );

  const actions = useMemo<RootActions>(
    () => ({
      notify,
      ask: setConfirmation,
      fullRefresh,
      selectGame,
      navigate,
      openPath,
      openExternal,
      openInBrowsingView,
      showConflicts,
      openDialog,
      renewImageNonce,
      trackModFileWork: modFileWork.track,
      perGame: perGameMaps,
    }),
    [
      notify,
      fullRefresh,
      selectGame,
      navigate,
      openPath,
      openExternal,
      openInBrowsingView,
      showConflicts,
      openDialog,
      renewImageNonce,
      modFileWork.track,
      perGameMaps,
    ],
  );

  const baselineRestore = useRestoreBaseline(actions, pathSystemOf(appSummary.data?.os));

  const requestInstall = async () => {
    if (modFileWork.busy) {
      notify("请等待当前 MOD 文件任务完成后再安装更新。", "info", "settings");
      return;
    }
    try {
      await updater.install();
    } catch (error) {
      notify(errorText(error) || "桌面更新失败，请稍后重试。", "error", "settings");
    }
  };

  const { closing, onClose } = useWindowClose(inShell, () => shellState.data?.settings.closeToTray ?? true);

  const gameMods = useGameModsEntry(selectedGameId);
  const selectedMods: ModRecord[] = gameMods.data ?? selectedGame?.mods ?? [];
  // The order a saved profile keeps: the user's arrangement when there is one, prerequisite mods first.
  const currentOrder = () => currentOrderNames(selectedMods, perGameMaps.displayOrders.values[selectedGameId]);
  const latestModNotice = history.find((record) => record.scope === "mod")?.message ?? null;
  const appVersion = appSummary.data?.appVersion ?? "2.5";

  const screenInputs: ScreenInputs = {
    section,
    games,
    selectedGame,
    selectedMods,
    selectGame,
    history,
    imageNonce,
    modControls,
    translateMod: (mod) => void localizer.localizeMods(selectedGameId, [mod], { force: true }),
    localizingFileNames: localizer.localizingFileNames,
    search: searchText,
    homeContent: home.data,
    homeLoading: home.isLoading,
    modCountSummary: modCountSummary.data,
    // The home reminder counts the groups of the last analysis only, not the persisted conflicts.
    conflictCount: conflictGroups(conflictAlert.analysis).length,
    conflictAlertLevel: conflictAlert.level,
    shellState: shellState.data,
    settingsActions,
    appearance,
    openExternal: openExternalUrl,
    browseRequest,
    answerBrowseRequest,
    setWebViewVisible,
    pageOverlayOpen: assistantOpen || dialog !== null || confirmation !== null || conflictsOpen || announcement.showDialog,
    importing: modImport.importing,
    restoringBaseline: baselineRestore.busy,
    restoreBaseline: () => void baselineRestore.run(selectedGame),
  };
  const keptAlive = kKeptAliveSections.filter((key) => visited.has(key) || key === section);

  return (
    <RootActionsContext.Provider value={actions}>
      <div
        className={["app-shell", closing ? "app-shell--closing" : "", ...appearance.shell.classNames].filter(Boolean).join(" ")}
        style={{ ...appearance.shell.variables, ...(appearance.shell.backdrop ? { background: appearance.shell.backdrop } : {}) } as CSSProperties}
        data-runtime={inShell ? "desktop" : "preview"}
        data-section={section}
        data-alert-level={conflictAlert.level}
      >
        {appearance.layer ? <BackgroundLayer {...appearance.layer} /> : null}
        <TitleBar onClose={onClose} />
        <div className="app-body">
          <Sidebar
            current={section}
            onSelect={navigate}
            onShare={() => setDialog("invite-friend")}
            latestModNotice={latestModNotice}
            versionButton={
              <VersionButton state={updater.state} current={appVersion} onOpen={() => setDialog("desktop-update")} />
            }
          />
          <main className="app-content">
            <div ref={headerRow} className="app-content__header">
            {section === "mods" ? (
              <ModsScreenHeader
                games={games}
                selectedGame={selectedGame}
                onSelectGame={selectGame}
                onAddGame={() => setDialog("add-game")}
                mods={selectedMods}
                currentOrder={currentOrder}
                search={searchText}
                onSearchChange={setSearchText}
                refreshBusy={refreshBusy || detection.busy}
                onRefresh={() => void refreshFromHeader()}
                status={<LocalizeStatus />}
              />
            ) : section !== "home" && section !== "browse-mods" ? (
              <HeaderStrip
                section={section}
                runtimeLabel={inShell ? "桌面版" : "浏览器预览"}
                versionLabel={`V${appVersion}`}
                os={appSummary.data?.os ?? "macos"}
                refreshBusy={refreshBusy}
                onRefresh={() => void fullRefresh()}
                onAddGame={() => setDialog("add-game")}
                communityUrl={endpoints?.communityForum ?? ""}
                tutorialUrl={tutorialLinks.data?.game_setup_tutorial_url || null}
                onOpenTutorial={openExternalUrl}
              />
            ) : null}
            </div>
            {modStateLoading ? (
              <LoadingCard />
            ) : (
              <>
                {kKeptAliveSections.includes(section) ? null : kRoutes[section](screenInputs)}
                {keptAlive.map((key) => (
                  <div key={key} className="kept-screen" hidden={key !== section}>
                    {kRoutes[key](screenInputs)}
                  </div>
                ))}
              </>
            )}
          </main>
        </div>
        <FloatingOrb
          storageKey="korvel.communityFloatingPosition"
          title="mod/游戏问题"
          ariaLabel="打开 mod/游戏问题"
          right={22}
          bottom={58}
          dock={{ slot: 0, count: 3 }}
          onOpen={() => navigate("community")}
        >
          问
        </FloatingOrb>
        <AiAssistant webViewVisible={webViewVisible} onOpenChange={setAssistantOpen} />
        {announcement.dismissed ? <AnnouncementOrb onOpen={announcement.reopen} /> : null}
        <footer className="app-footer">
          <FooterVersion state={updater.state} current={appVersion} />
        </footer>
        <DialogLayer
          dialog={dialog}
          target={dialogTarget}
          backendBase={backendBase}
          close={() => setDialog(null)}
          switchTo={openDialog}
          notify={notify}
          openExternal={openExternalUrl}
          updateState={updater.state}
          updateBlocked={modFileWork.busy}
          installUpdate={() => void requestInstall()}
          selectedGame={selectedGame}
          selectedMods={selectedMods}
          checkedModFileNames={perGameMaps.selectedMods.values[selectedGameId] ?? []}
          modImport={modImport}
          announcement={announcement.announcement}
          showAnnouncement={announcement.showDialog}
          dismissAnnouncement={announcement.dismiss}
          cloudUpdate={cloudUpdate.record}
          dismissCloudUpdate={cloudUpdate.dismiss}
          confirmation={confirmation}
          closeConfirmation={() => setConfirmation(null)}
        />
        {conflictsOpen ? (
          <ConflictsView
            gameName={selectedGame?.name ?? "未选择游戏"}
            conflicts={conflictGroups(conflictAlert.analysis)}
            mods={selectedMods}
            alertEnabled={conflictAlert.enabled}
            onToggleAlert={conflictAlert.setEnabled}
            onClose={() => setConflictsOpen(false)}
          />
        ) : null}
        <ServedFileChooser />
        <StartupOverlay
          phase={overlayPhase}
          line={overlayLine({ modStateLoading, shellStateLoading })}
          loading={modStateLoading || shellStateLoading}
        />
        {notice ? (
          <div className="notice-anchor" style={{ top: noticeTop }}>
            <NoticeToast tone={notice.tone} message={notice.message} />
          </div>
        ) : null}
      </div>
    </RootActionsContext.Provider>
  );
}
