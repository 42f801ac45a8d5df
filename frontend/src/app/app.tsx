// The application root: owns the page-wide state and renders every screen with what it needs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { hideBrowseWebview, hideMainWindow, openExternalTarget, openPathInFileManager, prewarmBrowseWebview } from "../client/commands";
import { isDesktopShell, nextCounter } from "../client/core";
import { resolveBackendBaseUrl } from "../client/content-backend";
import { readText, writeText } from "../client/local-store";
import type { GameView, ModRecord } from "../client/types";
import { closeWindow } from "../client/window-controls";
import { FloatingOrb } from "../components/ui/floating-orb";
import { LoadingCard } from "../components/ui/loading-card";
import { NoticeToast } from "../components/ui/notice-toast";
import { conflictAlertLevel } from "../components/ui/toolbar-button";
import { BrowseScreen } from "../features/browse/components/browse-screen";
import { CommunityScreen } from "../features/community/components/community-screen";
import { GamesScreen } from "../features/games/components/games-screen";
import { HomeScreen } from "../features/home/components/home-screen";
import { LibraryScreen } from "../features/library/components/library-screen";
import { ModsScreen } from "../features/mods/components/mods-screen";
import { SettingsScreen } from "../features/settings/components/settings-screen";
import { AiOrb } from "../features/ai/components/ai-orb";
import { ShareDialog } from "../features/community/components/share-dialog";
import { UpdateDialog } from "../features/desktop-update/components/update-dialog";
import { AnnouncementOrb, StartupAnnouncementDialog } from "../features/home/components/startup-announcement-dialog";
import { useModLocalizer } from "../features/translate/use-mod-localizer";
import { FooterVersion, VersionButton } from "../features/desktop-update/components/version-button";
import { useDesktopUpdate } from "../features/desktop-update/hooks/use-desktop-update";
import { errorText, useRootBackendEvents } from "./backend-events";
import { useBrowseRequest } from "./browse-request";
import { CloudUpdateDialog } from "./cloud-update-dialog";
import { ConfirmDialog } from "./confirm-dialog";
import { useFrontendReadyHandshake } from "./handshake";
import { HeaderStrip } from "./header-strip";
import { useModFileWork } from "./mod-file-work";
import { recentNotices, useNotices, type Notify } from "./notices";
import { usePerGameMaps } from "./per-game-maps";
import { RootActionsContext, type AskRequest, type RootActions } from "./root-actions";
import { queryKeys } from "./query-client";
import { useBaseQueries, useConflictQueries, useContentQueries, useGameModsEntry } from "./root-queries";
import { navigateTo, usePathname } from "./router";
import { kKeptAliveSections, sectionFromPath, sectionPath, type SectionKey } from "./sections";
import { Sidebar } from "./sidebar";
import { overlayLine, StartupOverlay, useStartupOverlay } from "./startup-overlay";
import { TitleBar } from "./title-bar";

export const kSelectedGameKey = "korvel.selectedGameId";
export const kConflictAlertKey = "korvel.conflictAlertEnabled";
export const kCloseFadeMs = 160;
export const kPrewarmDelayMs = 15_000;
export const kAnnouncementDelayMs = 600;

export type DialogKind =
  | "add-game"
  | "game-display-filter"
  | "catalog-game-config"
  | "import-mod"
  | "edit-mod-info"
  | "batch-edit-mod-type"
  | "save-mod-profile"
  | "backup-save"
  | "desktop-update"
  | "invite-friend";

export function resolveSelectedGame(games: GameView[], storedId: string): GameView | null {
  return games.find((game) => game.id === storedId) ?? games[0] ?? null;
}

export function readConflictAlertEnabled(): boolean {
  const stored = readText(kConflictAlertKey);
  return stored !== "0" && stored !== "false";
}

function countConflicts(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  if (value && typeof value === "object") {
    const conflicts = (value as { conflicts?: unknown }).conflicts;
    if (Array.isArray(conflicts)) return conflicts.length;
  }
  return 0;
}

const kFullRefreshPrefixes = [
  ["desktop", "mod-manager-state"],
  ["desktop", "game-mods"],
  ["desktop", "shell-state"],
  ["desktop", "startup-checks"],
  ["desktop", "game-setup"],
  ["desktop", "mod-analysis"],
];

// A base entry that fails after its retry leaves the screens without data; the user is told why, so that an empty
// screen is never taken for an empty library.
function useFailureNotice(entry: { isError: boolean; error: unknown; errorUpdatedAt: number }, notify: Notify) {
  useEffect(() => {
    if (entry.isError) notify(errorText(entry.error) || "读取后端数据失败。", "error", "workspace");
  }, [entry.errorUpdatedAt]);
}

export function App() {
  const queryClient = useQueryClient();
  const pathname = usePathname();
  const section = sectionFromPath(pathname);
  const inShell = isDesktopShell();

  const { appSummary, shellState, modManagerState, modCountSummary } = useBaseQueries();
  const backendBase = useMemo(() => resolveBackendBaseUrl(), []);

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
  const [storedGameId, setStoredGameId] = useState(() => readText(kSelectedGameKey) ?? "");
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const [confirmation, setConfirmation] = useState<AskRequest | null>(null);
  const [closing, setClosing] = useState(false);
  const [refreshBusy, setRefreshBusy] = useState(false);
  const [imageNonce, setImageNonce] = useState(() => nextCounter());
  const [conflictAlertEnabled] = useState(readConflictAlertEnabled);
  const [visited, setVisited] = useState<Set<SectionKey>>(() => new Set([section]));
  // Dismissals live in memory only: the next start of the page shows an active announcement again.
  const [announcementDelayPassed, setAnnouncementDelayPassed] = useState(false);
  const [dismissedAnnouncementId, setDismissedAnnouncementId] = useState<string | number | null>(null);
  const [cloudUpdateDismissed, setCloudUpdateDismissed] = useState<Record<string, true>>({});
  const [webViewVisible, setWebViewVisible] = useState(false);
  const perGameMaps = usePerGameMaps();

  useEffect(() => {
    const timer = setTimeout(() => setAnnouncementDelayPassed(true), kAnnouncementDelayMs);
    return () => clearTimeout(timer);
  }, []);

  const games = modManagerState.data?.games ?? [];
  const selectedGame = resolveSelectedGame(games, storedGameId);
  const selectedGameId = selectedGame?.id ?? "";
  const content = useContentQueries(backendBase, selectedGameId);
  const conflicts = useConflictQueries(selectedGameId, conflictAlertEnabled && section === "mods");

  useEffect(() => {
    if (selectedGameId !== "") writeText(kSelectedGameKey, selectedGameId);
  }, [selectedGameId]);

  useEffect(() => {
    setVisited((previous) => (previous.has(section) ? previous : new Set(previous).add(section)));
  }, [section]);

  // The browsing view is a native view above the page: it must not cover any other screen.
  const browseCreated = visited.has("browse-mods");
  useEffect(() => {
    if (inShell && section !== "browse-mods" && browseCreated) hideBrowseWebview().catch(() => {});
  }, [section, browseCreated, inShell]);

  const overlayGone = overlayPhase === "gone";
  const prewarmed = useRef(false);
  useEffect(() => {
    if (!overlayGone || !inShell || prewarmed.current) return;
    const timer = setTimeout(() => {
      // Once per page load, even if the overlay comes back for a repeated first fetch.
      prewarmed.current = true;
      prewarmBrowseWebview().catch(() => {});
    }, kPrewarmDelayMs);
    return () => clearTimeout(timer);
  }, [overlayGone, inShell]);

  const navigate = useCallback((key: SectionKey) => navigateTo(sectionPath(key)), []);
  const selectGame = useCallback((id: string) => {
    setStoredGameId(id);
    if (id !== "") writeText(kSelectedGameKey, id);
  }, []);
  const renewImageNonce = useCallback(() => setImageNonce(nextCounter()), []);
  const showBrowse = useCallback(() => navigate("browse-mods"), [navigate]);
  const { request: browseRequest, openInBrowsingView, answerBrowseRequest } = useBrowseRequest(showBrowse);

  const localizer = useModLocalizer({
    notify: (message, tone) => notify(message, tone, "mod"),
    onSaved: (gameId, mods) => {
      if (Array.isArray(mods)) queryClient.setQueryData(queryKeys.gameMods(gameId), mods);
    },
  });
  useRootBackendEvents({
    notify,
    section,
    renewImageNonce,
    autoLocalize: shellState.data?.settings.autoLocalizeMods === true,
    localizeSilently: (gameId, mods) => void localizer.localizeMods(gameId, mods, { silent: true }),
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

  const openPath = useCallback(
    async (path: string | null | undefined) => {
      if (!path) {
        notify("当前没有可打开的路径。", "info");
        return;
      }
      try {
        await openPathInFileManager(path);
      } catch (error) {
        // The back end's text is not shown here; only a failure raised in the page shows its own message.
        notify(error instanceof Error && error.message ? error.message : "打开目录失败。", "error", "workspace");
      }
    },
    [notify],
  );

  const openExternal = useCallback(
    async (address: string | null | undefined) => {
      if (!address) return;
      if (!isDesktopShell()) {
        window.open(address, "_blank", "noopener,noreferrer");
        return;
      }
      try {
        await openExternalTarget(address);
      } catch (error) {
        notify(error instanceof Error && error.message ? error.message : "打开外部链接失败。", "error", "workspace");
      }
    },
    [notify],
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
      trackModFileWork: modFileWork.track,
      perGame: perGameMaps,
    }),
    [notify, fullRefresh, selectGame, navigate, openPath, openExternal, openInBrowsingView, modFileWork.track, perGameMaps],
  );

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

  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  const onClose = () => {
    if (!inShell) return;
    setClosing(true);
    closeTimer.current = setTimeout(async () => {
      const closeToTray = shellState.data?.settings.closeToTray ?? true;
      if (closeToTray) {
        try {
          await hideMainWindow();
          setClosing(false);
          return;
        } catch {
          // Hiding failed: closing is what the user asked for, so close instead.
        }
      }
      closeWindow().catch(() => {});
    }, kCloseFadeMs);
  };

  const gameMods = useGameModsEntry(selectedGameId);
  const selectedMods: ModRecord[] = gameMods.data ?? selectedGame?.mods ?? [];
  const persistedCount = countConflicts(conflicts.persisted.data);
  const alertCount = persistedCount !== 0 ? persistedCount : countConflicts(conflicts.analysis.data);
  const alertLevel = conflictAlertLevel(conflictAlertEnabled, alertCount);
  const latestModNotice = history.find((record) => record.scope === "mod")?.message ?? null;
  const appVersion = appSummary.data?.appVersion ?? "2.5";

  const announcement = content.startupAnnouncement.data;
  const announcementActive = announcement?.active === true;
  const announcementDismissed = announcementActive && announcement.id === dismissedAnnouncementId;
  const cloudUpdate = content.cloudUpdate.data;
  const showCloudUpdate = cloudUpdate?.active === true && selectedGameId !== "" && !cloudUpdateDismissed[selectedGameId];

  const screen = (key: SectionKey) => {
    switch (key) {
      case "home":
        return (
          <HomeScreen
            homeContent={content.home.data}
            homeLoading={content.home.isLoading}
            modCountSummary={modCountSummary.data}
            conflictCount={alertCount}
            pendingDownloadCount={0}
          />
        );
      case "games":
        return (
          <GamesScreen
            games={games}
            selectedGameId={selectedGameId}
            onSelectGame={selectGame}
            notices={recentNotices(history, "mod", 4)}
          />
        );
      case "mods":
        return (
          <ModsScreen
            game={selectedGame}
            mods={selectedMods}
            notices={recentNotices(history, "settings", 5)}
            imageNonce={imageNonce}
          />
        );
      case "settings":
        return <SettingsScreen shellState={shellState.data} />;
      case "library":
        return <LibraryScreen />;
      case "community":
        return <CommunityScreen />;
      case "browse-mods":
        return (
          <BrowseScreen
            active={section === "browse-mods"}
            selectedGame={selectedGame}
            onOpenExternal={(url) => void openExternal(url)}
            request={browseRequest}
            onRequestAnswered={answerBrowseRequest}
            onWebViewVisibleChange={setWebViewVisible}
          />
        );
    }
  };

  const keptAlive = kKeptAliveSections.filter((key) => visited.has(key) || key === section);

  return (
    <RootActionsContext.Provider value={actions}>
      <div
        className={`app-shell ${closing ? "app-shell--closing" : ""}`}
        data-runtime={inShell ? "desktop" : "preview"}
        data-section={section}
        data-alert-level={alertLevel}
      >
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
            {section !== "home" && section !== "browse-mods" ? (
              <HeaderStrip
                section={section}
                gameName={selectedGame?.name ?? "未选择游戏"}
                runtimeLabel={inShell ? "Desktop Runtime" : "Browser Preview"}
                versionLabel={`V${appVersion}`}
                os={appSummary.data?.os ?? "macos"}
                refreshBusy={refreshBusy}
                onRefresh={() => void fullRefresh()}
                tutorialUrl={content.tutorialLinks.data?.game_setup_tutorial_url || null}
                onOpenTutorial={(url) => void openExternal(url)}
              />
            ) : null}
            {modStateLoading ? (
              <LoadingCard />
            ) : (
              <>
                {kKeptAliveSections.includes(section) ? null : screen(section)}
                {keptAlive.map((key) => (
                  <div key={key} className="kept-screen" hidden={key !== section}>
                    {screen(key)}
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
        <AiOrb
          webViewVisible={webViewVisible}
          // The assistant's panel is not part of this page yet.
          onToggle={() => notify("该功能尚未构建：AI 助手", "error", "workspace")}
        />
        {announcementDismissed ? <AnnouncementOrb onOpen={() => setDismissedAnnouncementId(null)} /> : null}
        <footer className="app-footer">
          <FooterVersion state={updater.state} current={appVersion} />
        </footer>
        {dialog === "desktop-update" && updater.state.update ? (
          <UpdateDialog
            state={updater.state}
            blocked={modFileWork.busy}
            onInstall={() => void requestInstall()}
            onClose={() => setDialog(null)}
          />
        ) : null}
        {dialog === "invite-friend" ? (
          <ShareDialog
            notify={(message, tone) => notify(message, tone, "settings")}
            onOpenExternal={(url) => void openExternal(url)}
            onClose={() => setDialog(null)}
          />
        ) : null}
        {announcementDelayPassed && announcementActive && !announcementDismissed ? (
          <StartupAnnouncementDialog
            announcement={announcement}
            onOpenLink={(url) => void openExternal(url)}
            onClose={() => setDismissedAnnouncementId(announcement.id)}
          />
        ) : null}
        {showCloudUpdate ? (
          <CloudUpdateDialog
            record={cloudUpdate}
            onOpenExternal={(url) => void openExternal(url)}
            onClose={() => setCloudUpdateDismissed((previous) => ({ ...previous, [selectedGameId]: true }))}
          />
        ) : null}
        {confirmation ? <ConfirmDialog request={confirmation} onClose={() => setConfirmation(null)} /> : null}
        <StartupOverlay
          phase={overlayPhase}
          line={overlayLine({ modStateLoading, shellStateLoading })}
          loading={modStateLoading || shellStateLoading}
        />
        {notice ? (
          <div className="notice-anchor">
            <NoticeToast tone={notice.tone} message={notice.message} />
          </div>
        ) : null}
      </div>
    </RootActionsContext.Provider>
  );
}
