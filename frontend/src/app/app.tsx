// The application root: composes the frame of the page, the route table and the dialog registry from what the
// features offer, and hands the screens the page-wide actions.
import { Suspense, useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { isDesktopShell, nextCounter } from "../client/core";
import type { ModRecord } from "../client/types";
import { FloatingOrb } from "../components/ui/floating-orb";
import { LoadingCard } from "../components/ui/loading-card";
import { AiAssistant } from "../features/ai/components/ai-assistant";
import { useBrowseRequest, useNxmLinks } from "../features/browse/hooks/use-browse-request";
import { useBrowseView } from "../features/browse/hooks/use-browse-view";
import { useCloudUpdate } from "../features/cloud-update/hooks/use-cloud-update";
import { BackgroundLayer } from "../features/appearance/components/background-layer";
import { useAppearance } from "../features/appearance/hooks/use-appearance";
import { FooterVersion, VersionButton } from "../features/desktop-update/components/version-button";
import { useDesktopUpdate } from "../features/desktop-update/hooks/use-desktop-update";
import { useCatalogGames, useTutorialLinks } from "../features/games/api/game-queries";
import { useSelectedGame } from "../features/games/hooks/use-selected-game";
import { useUsageTip } from "../features/games/hooks/use-usage-tip";
import { useHomeContent } from "../features/home/api/home-queries";
import { AnnouncementOrb } from "../features/home/components/startup-announcement-dialog";
import { useStartupAnnouncement } from "../features/home/hooks/use-startup-announcement";
import { useGameModsEntry } from "../features/mods/api/mod-queries";
import { conflictGroups, ConflictsView } from "../features/mods/conflicts/conflicts-view";
import { useConflictAlert } from "../features/mods/hooks/use-conflict-alert";
import { useDetectNewMods } from "../features/mods/hooks/use-detect-new-mods";
import { useModControls } from "../features/mods/hooks/use-mod-controls";
import { currentOrderNames } from "../features/mods/list/mod-view";
import { useModProfiles } from "../features/profiles/api/profile-queries";
import { ModsScreenHeader } from "../features/profiles/components/mods-screen-header";
import { useSettingsActions } from "../features/settings/hooks/use-settings-actions";
import { useRestoreBaseline } from "../features/baseline/use-baseline-flows";
import { pathSystemOf } from "../lib/baseline-paths";
import { LocalizeStatus } from "../features/translate/localize-status";
import { errorText } from "../lib/error-text";
import { useNotices } from "../lib/notices";
import { usePerGameMaps } from "../lib/per-game-maps";
import { RootActionsContext } from "../lib/root-actions";
import { kKeptAliveSections, kSections, sectionFromPath, sectionPath, type SectionKey } from "../lib/sections";
import { useBaseEntries } from "./base-entries";
import { DialogLayer, preloadDialogs } from "./dialogs";
import { HeaderStrip } from "./header-strip";
import { useModFileWork } from "./mod-file-work";
import { NoticeAnchor } from "./notice-anchor";
import {
  useFullRefresh,
  useModIntake,
  useOpenDialog,
  usePageDialogs,
  useRootActionsValue,
  useVisitedSections,
} from "./page-state";
import { kRoutes, preloadScreens, type ScreenInputs } from "./routes";
import { navigateTo, usePathname } from "./router";
import { Sidebar } from "./sidebar";
import { overlayLine, StartupOverlay, type OverlayPhase } from "./startup-overlay";
import { ServedFileChooser } from "../components/served-file-chooser";
import { TitleBar } from "./title-bar";
import { useOpeners } from "./use-page-actions";
import { useWindowClose } from "./use-window-close";

// The first screen's chunk is fetched beside the first answers; the other screens' and the dialogs' once the page
// has started, so that pressing one finds it in place.
function useScreenPreload(section: SectionKey, overlayPhase: OverlayPhase) {
  const [first] = useState(section);
  useEffect(() => void preloadScreens([first]), [first]);
  useEffect(() => {
    if (overlayPhase !== "gone") return;
    void preloadScreens(kSections.map((entry) => entry.key));
    void preloadDialogs();
  }, [overlayPhase]);
}

// Everything the root holds and hands down, gathered from the pieces above and the features' hooks.
function useAppState() {
  const section = sectionFromPath(usePathname());
  const inShell = isDesktopShell();
  const { notice, history, notify } = useNotices();
  const base = useBaseEntries(notify);
  const { appSummary, shellState, backendBase } = base;
  const updater = useDesktopUpdate(appSummary.data?.appVersion);
  const modFileWork = useModFileWork();
  const dialogs = usePageDialogs();
  const [searchText, setSearchText] = useState("");
  // 0 until an operation replaces mod files: pictures are fetched without a cache-busting parameter until then.
  const [imageNonce, setImageNonce] = useState(0);
  const visited = useVisitedSections(section);
  const [webViewVisible, setWebViewVisible] = useState(false);
  const [assistantOpen, setAssistantOpen] = useState(false);
  const perGameMaps = usePerGameMaps();

  const games = base.modManagerState.data?.games ?? [];
  const { selectedGame, selectedGameId, selectGame } = useSelectedGame(games);
  const catalogGames = useCatalogGames(backendBase);
  const home = useHomeContent(backendBase);
  const announcement = useStartupAnnouncement(backendBase);
  const cloudUpdate = useCloudUpdate(backendBase, selectedGameId);
  const tutorialLinks = useTutorialLinks(backendBase);
  const conflictAlert = useConflictAlert(selectedGameId, section === "mods");
  useModProfiles(selectedGameId);
  useBrowseView({
    inShell,
    shown: section === "browse-mods",
    created: visited.has("browse-mods"),
    startedUp: base.overlayPhase === "gone",
  });
  useScreenPreload(section, base.overlayPhase);

  const navigate = useCallback((key: SectionKey) => navigateTo(sectionPath(key)), []);
  const renewImageNonce = useCallback(() => setImageNonce(nextCounter()), []);
  const showBrowse = useCallback(() => navigate("browse-mods"), [navigate]);
  const browse = useBrowseRequest(showBrowse);
  useNxmLinks(browse.openInBrowsingView);
  const { fullRefresh, refreshBusy } = useFullRefresh();
  const intake = useModIntake({
    notify,
    fullRefresh,
    renewImageNonce,
    trackModFileWork: modFileWork.track,
    autoLocalize: shellState.data?.settings.autoLocalizeMods === true,
    // The import may end while another dialog is open; only its own is closed.
    closeImportDialog: () => dialogs.setDialog((open) => (open === "import-mod" ? null : open)),
  });
  const modControls = useModControls({
    games,
    notify,
    renewImageNonce,
    trackModFileWork: modFileWork.track,
    displayOrders: perGameMaps.displayOrders,
  });
  // On the mods screen the header's refresh looks for mod files that changed outside the program.
  const detection = useDetectNewMods(notify, renewImageNonce);
  const { openPath, openExternal } = useOpeners(notify);
  const settingsActions = useSettingsActions({ notify, fullRefresh, openPath });
  const appearance = useAppearance(shellState.data?.settings, settingsActions.backgroundNonce, notify);
  useUsageTip({
    shown: section === "mods",
    game: selectedGame,
    records: catalogGames.data ?? [],
    localIds: perGameMaps.catalogLocalIds.values,
    ask: dialogs.setConfirmation,
  });
  const openDialog = useOpenDialog(dialogs, notify, intake.modImport.opened);
  const actions = useRootActionsValue({
    notify,
    ask: dialogs.setConfirmation,
    fullRefresh,
    selectGame,
    navigate,
    openPath,
    openExternal,
    openInBrowsingView: browse.openInBrowsingView,
    showConflicts: dialogs.showConflicts,
    openDialog,
    renewImageNonce,
    trackModFileWork: modFileWork.track,
    perGame: perGameMaps,
  });
  const baselineRestore = useRestoreBaseline(actions, pathSystemOf(appSummary.data?.os));
  const windowClose = useWindowClose(inShell, () => shellState.data?.settings.closeToTray ?? true);
  const gameMods = useGameModsEntry(selectedGameId);
  const selectedMods: ModRecord[] = gameMods.data ?? selectedGame?.mods ?? [];

  return {
    section, inShell, notice, history, notify, base, updater, modFileWork, dialogs, searchText, setSearchText,
    imageNonce, visited, webViewVisible, setWebViewVisible, assistantOpen, setAssistantOpen, perGameMaps, games,
    selectedGame, selectedGameId, selectGame, home, announcement, cloudUpdate, tutorialLinks, conflictAlert, navigate,
    browse, fullRefresh, refreshBusy, ...intake, modControls, detection, openExternal, settingsActions, appearance,
    openDialog, actions, baselineRestore, windowClose, selectedMods,
  };
}

type AppState = ReturnType<typeof useAppState>;

export function App() {
  const state = useAppState();
  const { section, inShell, appearance, conflictAlert, perGameMaps, navigate } = state;
  const headerRow = useRef<HTMLDivElement | null>(null);
  const latestModNotice = state.history.find((record) => record.scope === "mod")?.message ?? null;
  return (
    <RootActionsContext.Provider value={state.actions}>
      <div
        className={["app-shell", state.windowClose.closing ? "app-shell--closing" : "", ...appearance.shell.classNames].filter(Boolean).join(" ")}
        style={{ ...appearance.shell.variables, ...(appearance.shell.backdrop ? { background: appearance.shell.backdrop } : {}) } as CSSProperties}
        data-runtime={inShell ? "desktop" : "preview"}
        data-section={section}
        data-alert-level={conflictAlert.level}
      >
        {appearance.layer ? <BackgroundLayer {...appearance.layer} /> : null}
        <TitleBar onClose={state.windowClose.onClose} />
        <div className="app-body">
          <Sidebar
            current={section}
            onSelect={navigate}
            onShare={() => state.dialogs.setDialog("invite-friend")}
            latestModNotice={latestModNotice}
            versionButton={
              <VersionButton
                state={state.updater.state}
                current={appVersionOf(state)}
                onOpen={() => state.dialogs.setDialog("desktop-update")}
              />
            }
          />
          <main className="app-content">
            <div ref={headerRow} className="app-content__header">
              <ContentHeader state={state} />
            </div>
            <Screens state={state} />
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
        <AiAssistant webViewVisible={state.webViewVisible} onOpenChange={state.setAssistantOpen} />
        {state.announcement.dismissed ? <AnnouncementOrb onOpen={state.announcement.reopen} /> : null}
        <footer className="app-footer">
          <FooterVersion state={state.updater.state} current={appVersionOf(state)} />
        </footer>
        <PageDialogs state={state} checkedModFileNames={perGameMaps.selectedMods.values[state.selectedGameId] ?? []} />
        <ServedFileChooser />
        <StartupOverlay
          phase={state.base.overlayPhase}
          line={overlayLine(state.base)}
          loading={state.base.modStateLoading || state.base.shellStateLoading}
        />
        <NoticeAnchor notice={state.notice} header={headerRow} section={section} />
      </div>
    </RootActionsContext.Provider>
  );
}

const appVersionOf = (state: AppState) => state.base.appSummary.data?.appVersion ?? "2.5";

// The row above the screen: the mods screen's own controls, the strip of the other screens, none on home and browse.
function ContentHeader({ state }: { state: AppState }) {
  const { section, selectedGame, selectedMods, inShell } = state;
  const openExternal = (url: string) => void state.openExternal(url);
  const addGame = () => state.dialogs.setDialog("add-game");
  if (section === "mods") {
    // The order a saved profile keeps: the user's arrangement when there is one, prerequisite mods first.
    const currentOrder = () =>
      currentOrderNames(selectedMods, state.perGameMaps.displayOrders.values[state.selectedGameId]);
    const refresh = () => void (selectedGame ? state.detection.run(selectedGame.id) : state.fullRefresh());
    return (
      <ModsScreenHeader
        games={state.games}
        selectedGame={selectedGame}
        onSelectGame={state.selectGame}
        onAddGame={addGame}
        mods={selectedMods}
        currentOrder={currentOrder}
        search={state.searchText}
        onSearchChange={state.setSearchText}
        refreshBusy={state.refreshBusy || state.detection.busy}
        onRefresh={refresh}
        status={<LocalizeStatus />}
      />
    );
  }
  if (section === "home" || section === "browse-mods") return null;
  return (
    <HeaderStrip
      section={section}
      runtimeLabel={inShell ? "桌面版" : "浏览器预览"}
      versionLabel={`V${appVersionOf(state)}`}
      os={state.base.appSummary.data?.os ?? "macos"}
      refreshBusy={state.refreshBusy}
      onRefresh={() => void state.fullRefresh()}
      onAddGame={addGame}
      communityUrl={state.base.endpoints?.communityForum ?? ""}
      tutorialUrl={state.tutorialLinks.data?.game_setup_tutorial_url || null}
      onOpenTutorial={openExternal}
    />
  );
}

function screenInputsOf(state: AppState): ScreenInputs {
  const { dialogs, localizer, selectedGame } = state;
  return {
    section: state.section,
    games: state.games,
    selectedGame,
    selectedMods: state.selectedMods,
    selectGame: state.selectGame,
    history: state.history,
    imageNonce: state.imageNonce,
    modControls: state.modControls,
    translateMod: (mod) => void localizer.localizeMods(state.selectedGameId, [mod], { force: true }),
    localizingFileNames: localizer.localizingFileNames,
    search: state.searchText,
    homeContent: state.home.data,
    homeLoading: state.home.isLoading,
    modCountSummary: state.base.modCountSummary.data,
    // The home reminder counts the groups of the last analysis only, not the persisted conflicts.
    conflictCount: conflictGroups(state.conflictAlert.analysis).length,
    conflictAlertLevel: state.conflictAlert.level,
    shellState: state.base.shellState.data,
    settingsActions: state.settingsActions,
    appearance: state.appearance,
    openExternal: (url) => void state.openExternal(url),
    browseRequest: state.browse.request,
    answerBrowseRequest: state.browse.answerBrowseRequest,
    setWebViewVisible: state.setWebViewVisible,
    pageOverlayOpen:
      state.assistantOpen ||
      dialogs.dialog !== null ||
      dialogs.confirmation !== null ||
      dialogs.conflictsOpen ||
      state.announcement.showDialog,
    importing: state.modImport.importing,
    restoringBaseline: state.baselineRestore.busy,
    restoreBaseline: () => void state.baselineRestore.run(selectedGame),
  };
}

// The current screen, and the kept-alive ones visited before it; the loading card while the mod manager state's
// first fetch runs, or while a screen's chunk is on its way.
function Screens({ state }: { state: AppState }) {
  const { section } = state;
  if (state.base.modStateLoading) return <LoadingCard />;
  const inputs = screenInputsOf(state);
  const keptAlive = kKeptAliveSections.filter((key) => state.visited.has(key) || key === section);
  return (
    <>
      {kKeptAliveSections.includes(section) ? null : <Suspense fallback={<LoadingCard />}>{kRoutes[section](inputs)}</Suspense>}
      {keptAlive.map((key) => (
        <div key={key} className="kept-screen" hidden={key !== section}>
          <Suspense fallback={<LoadingCard />}>{kRoutes[key](inputs)}</Suspense>
        </div>
      ))}
    </>
  );
}

// The dialog registry's layer and the conflicts view.
function PageDialogs({ state, checkedModFileNames }: { state: AppState; checkedModFileNames: readonly string[] }) {
  const { dialogs, notify, updater, modFileWork, selectedGame, selectedMods, announcement, cloudUpdate } = state;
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
  return (
    <>
      <DialogLayer
        dialog={dialogs.dialog}
        target={dialogs.target}
        backendBase={state.base.backendBase}
        close={() => dialogs.setDialog(null)}
        switchTo={state.openDialog}
        notify={notify}
        openExternal={(url) => void state.openExternal(url)}
        updateState={updater.state}
        updateBlocked={modFileWork.busy}
        installUpdate={() => void requestInstall()}
        selectedGame={selectedGame}
        selectedMods={selectedMods}
        checkedModFileNames={checkedModFileNames}
        modImport={state.modImport}
        announcement={announcement.announcement}
        showAnnouncement={announcement.showDialog}
        dismissAnnouncement={announcement.dismiss}
        cloudUpdate={cloudUpdate.record}
        dismissCloudUpdate={cloudUpdate.dismiss}
        confirmation={dialogs.confirmation}
        closeConfirmation={() => dialogs.setConfirmation(null)}
      />
      {dialogs.conflictsOpen ? (
        <ConflictsView
          gameName={selectedGame?.name ?? "未选择游戏"}
          conflicts={conflictGroups(state.conflictAlert.analysis)}
          mods={selectedMods}
          alertEnabled={state.conflictAlert.enabled}
          onToggleAlert={state.conflictAlert.setEnabled}
          onClose={() => dialogs.setConflictsOpen(false)}
        />
      ) : null}
    </>
  );
}
