// The route table: which screen each section shows, and what the page hands it.
// Each screen is a chunk of its own, fetched when it is first shown (or ahead of that, by preloadScreens), so the
// page's first script holds the frame and the first screen alone.
import type { ReactNode } from "react";
import type { HomeContent } from "../client/content-backend";
import type { DesktopShellState, GameView, ModRecord } from "../client/types";
import type { ConflictAlertLevel } from "../components/ui/toolbar-button";
import { kCardTranslator } from "../features/translate/card-translator";
import type { BrowseRequest } from "../features/browse/hooks/use-browse-request";
import type { ModControls } from "../features/mods/hooks/use-mod-controls";
import type { AppearanceState } from "../features/appearance/hooks/use-appearance";
import type { SettingsActions } from "../features/settings/hooks/use-settings-actions";
import { recentNotices, type NoticeRecord } from "../lib/notices";
import type { SectionKey } from "../lib/sections";
import { lazyPart as screen } from "./lazy-part";

const kHome = screen(async () => (await import("../features/home/components/home-screen")).HomeScreen);
const kGames = screen(async () => (await import("../features/games/components/games-screen")).GamesScreen);
const kMods = screen(async () => (await import("../features/mods/components/mods-screen")).ModsScreen);
const kSettings = screen(async () => (await import("../features/settings/components/settings-screen")).SettingsScreen);
const kAppearance = screen(async () => (await import("../features/appearance/components/appearance-panel")).AppearancePanel);
const kLibrary = screen(async () => (await import("../features/library/components/library-screen")).LibraryScreen);
const kCommunity = screen(async () => (await import("../features/community/components/community-screen")).CommunityScreen);
const kBrowse = screen(async () => (await import("../features/browse/components/browse-screen")).BrowseScreen);

const kScreensOf: Record<SectionKey, readonly { fetch: () => Promise<unknown> }[]> = {
  home: [kHome],
  games: [kGames],
  mods: [kMods],
  settings: [kSettings, kAppearance],
  library: [kLibrary],
  community: [kCommunity],
  "browse-mods": [kBrowse],
};

// Fetches the chunks of the given sections' screens ahead of their showing; the module system fetches each once.
// Answers when they are in (a chunk that fails to load is tried again when its screen is shown).
export async function preloadScreens(keys: readonly SectionKey[]): Promise<void> {
  await Promise.allSettled(keys.flatMap((key) => kScreensOf[key].map((entry) => entry.fetch())));
}

const HomeScreen = kHome.Part;
const GamesScreen = kGames.Part;
const ModsScreen = kMods.Part;
const SettingsScreen = kSettings.Part;
const AppearancePanel = kAppearance.Part;
const LibraryScreen = kLibrary.Part;
const CommunityScreen = kCommunity.Part;
const BrowseScreen = kBrowse.Part;

export interface ScreenInputs {
  section: SectionKey;
  games: GameView[];
  selectedGame: GameView | null;
  selectedMods: ModRecord[];
  selectGame: (id: string) => void;
  history: readonly NoticeRecord[];
  imageNonce: number;
  modControls: ModControls;
  translateMod: (mod: ModRecord) => void;
  localizingFileNames: ReadonlySet<string>;
  // The mods header's search text; the mod list filters by it.
  search: string;
  homeContent: HomeContent | undefined;
  homeLoading: boolean;
  modCountSummary: unknown;
  conflictCount: number;
  conflictAlertLevel: ConflictAlertLevel;
  shellState: DesktopShellState | undefined;
  settingsActions: SettingsActions;
  appearance: AppearanceState;
  openExternal: (url: string) => void;
  browseRequest: BrowseRequest | null;
  answerBrowseRequest: (nonce: number, ok: boolean) => void;
  setWebViewVisible: (visible: boolean) => void;
  // The assistant's panel or a dialog of the root lies over the screens.
  pageOverlayOpen: boolean;
  importing: boolean;
  restoringBaseline: boolean;
  restoreBaseline: () => void;
}

export const kRoutes: Record<SectionKey, (inputs: ScreenInputs) => ReactNode> = {
  home: (inputs) => (
    <HomeScreen
      homeContent={inputs.homeContent}
      homeLoading={inputs.homeLoading}
      modCountSummary={inputs.modCountSummary}
      conflictCount={inputs.conflictCount}
      pendingDownloadCount={0}
    />
  ),
  games: (inputs) => (
    <GamesScreen
      games={inputs.games}
      selectedGameId={inputs.selectedGame?.id ?? ""}
      onSelectGame={inputs.selectGame}
      notices={recentNotices(inputs.history, "mod", 4)}
    />
  ),
  mods: (inputs) => (
    <ModsScreen
      game={inputs.selectedGame}
      mods={inputs.selectedMods}
      notices={recentNotices(inputs.history, "settings", 5)}
      imageNonce={inputs.imageNonce}
      controls={inputs.modControls}
      search={inputs.search}
      translateMod={inputs.translateMod}
      translating={inputs.localizingFileNames}
      autoLocalize={inputs.shellState?.settings.autoLocalizeMods === true}
      updateSettings={(changes) => void inputs.settingsActions.updateSettings(changes)}
      settingsBusy={inputs.settingsActions.settingsBusy}
      importing={inputs.importing}
      restoringBaseline={inputs.restoringBaseline}
      onRestoreBaseline={inputs.restoreBaseline}
      conflictAlertLevel={inputs.conflictAlertLevel}
    />
  ),
  settings: (inputs) => {
    const settings = inputs.shellState?.settings;
    return (
      <SettingsScreen
        shellState={inputs.shellState}
        actions={inputs.settingsActions}
        appearance={
          <AppearancePanel
            backgroundPath={inputs.appearance.path}
            isVideo={inputs.appearance.isVideo}
            opacity={settings?.backgroundOpacity}
            textMode={settings?.backgroundTextMode}
            muted={settings?.backgroundMediaMuted}
            tone={inputs.appearance.tone}
            override={inputs.appearance.override}
            onOverride={inputs.appearance.setOverride}
            busy={inputs.settingsActions.settingsBusy}
            onUpdate={(changes) => void inputs.settingsActions.updateSettings(changes)}
          />
        }
      />
    );
  },
  library: () => <LibraryScreen />,
  community: () => <CommunityScreen />,
  "browse-mods": (inputs) => (
    <BrowseScreen
      active={inputs.section === "browse-mods"}
      selectedGame={inputs.selectedGame}
      onOpenExternal={inputs.openExternal}
      request={inputs.browseRequest}
      onRequestAnswered={inputs.answerBrowseRequest}
      onWebViewVisibleChange={inputs.setWebViewVisible}
      pageOverlayOpen={inputs.pageOverlayOpen}
      cardTranslator={kCardTranslator}
    />
  ),
};
