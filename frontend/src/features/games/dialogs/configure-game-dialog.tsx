// The configure-game dialog: a catalogue entry with or without its local game, or a local game from its card.
import type { ReactNode } from "react";
import { useEffect, useEffectEvent, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import type { ImportInstallRules } from "../../../client/import-rules";
import { pickImage } from "../../../client/pickers";
import { PrimaryButton, SecondaryButton } from "../../../components/ui/buttons";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import type { DialogTarget } from "../../../lib/dialog-kinds";
import { errorText } from "../../../lib/error-text";
import { usePathSeparator } from "../../../lib/path-text";
import { useRootActions } from "../../../lib/root-actions";
import { importRulesKey, useCatalog, useLocalGames, useLocalImportRules } from "../api/game-queries";
import {
  entryForLocalGame,
  localGameOf,
  str,
  type LocalGame,
  type RecommendedGame,
} from "../catalog/catalog";
import "../components/games.css";
import { useCoverPreview } from "./cover-preview";
import {
  BaselineCard,
  canSave,
  DetectionNoticeDialog,
  executableProblem,
  GameFields,
  InstallRulesCard,
  SplitRulesCard,
  useAppOs,
  useDetection,
  type PathFields,
} from "./game-fields";
import { joinLaunchPath, lastComponent } from "./game-paths";
import { baselineRuleCount, emptyRules, installRuleCount, splitRows, withSplitRows } from "./rule-rows";
import { saveConfiguredGame } from "./save-configured-game";

export interface RulesPlugs {
  mergeRules?: (local: ImportInstallRules | null, backend: ImportInstallRules | null) => ImportInstallRules;
  renderRulesEditor?: (props: {
    rules: ImportInstallRules;
    backendRules: ImportInstallRules | null;
    onChange: (rules: ImportInstallRules) => void;
    onClose: () => void;
  }) => ReactNode;
  renderBaseline?: (props: {
    gameId: string;
    // A baseline is made of the game's folder: the local game has an install folder or a detected one.
    canEstablish: boolean;
    rules: ImportInstallRules;
    onChange: (rules: ImportInstallRules) => void;
    onClose: () => void;
  }) => ReactNode;
}

const filled = (value: unknown) => typeof value === "string" && value.trim() !== "";

export function hasGameFolder(game: { installDir?: unknown; detectedInstallDirs?: unknown }): boolean {
  const detected = Array.isArray(game.detectedInstallDirs) ? game.detectedInstallDirs : [];
  return filled(game.installDir) || detected.some(filled);
}

export interface ConfigureGameDialogProps extends RulesPlugs {
  target: DialogTarget;
  backendBase: string;
  onClose: () => void;
}

const kRefetchWaitMs = 2_500;

function resolveEntry(
  target: DialogTarget,
  entries: RecommendedGame[],
  games: LocalGame[],
  localIds: Readonly<Record<string, string>>,
) {
  if (target.gameId) {
    const game = games.find((candidate) => candidate.id === target.gameId);
    return game ? { entry: entryForLocalGame(game, entries), local: game } : null;
  }
  const entry = entries.find((candidate) => candidate.id === target.entryId);
  return entry ? { entry, local: localGameOf(entry, games, localIds) } : null;
}

const comparedFields = (entry: RecommendedGame) =>
  JSON.stringify([
    entry.name,
    entry.description,
    entry.coverImageUrl,
    entry.launchLevel,
    entry.executableHint,
    entry.modStorageKey,
    entry.defaultModPath,
    entry.defaultSavePath,
    entry.importRules,
  ]);

export function initialFields(entry: RecommendedGame, local: LocalGame | null, separator: "/" | "\\"): PathFields & {
  cover: string;
  storageKey: string;
} {
  const folder = str(local?.installDir) || (local?.detectedInstallDirs?.[0] ?? "");
  const hint = str(local?.executableHint) || entry.executableHint;
  const launchPath = joinLaunchPath(folder, hint, separator);
  const level = typeof local?.launchLevel === "number" ? local.launchLevel : entry.launchLevel;
  return {
    name: local?.name || entry.name,
    description: str(local?.description) || entry.description || "",
    cover: str(local?.coverImagePath) || entry.coverImageUrl || "",
    level: String(level ?? 0),
    storageKey: str(local?.modStorageKey) || entry.modStorageKey || entry.launcherHint,
    saveDir: str(local?.savesDir) || str(local?.defaultSavePath) || entry.defaultSavePath || "",
    launchPath,
    executable: lastComponent(launchPath) || lastComponent(hint) || hint,
  };
}

export function ConfigureGameDialog(props: ConfigureGameDialogProps) {
  const catalog = useCatalog(props.backendBase);
  const games = useLocalGames();
  const localIds = useRootActions().perGame.catalogLocalIds.values;
  const [shown, setShown] = useState(() => resolveEntry(props.target, catalog.entries, games, localIds));
  const [revision, setRevision] = useState(0);

  // The backend list is asked for again; a newer record of the entry replaces the one the dialog opened with.
  const askAgain = useEffectEvent(() => (props.backendBase === "" ? null : catalog.refetch().catch(() => undefined)));
  useEffect(() => {
    const asked = askAgain();
    if (asked === null) return;
    let live = true;
    const timer = new Promise((resolve) => setTimeout(resolve, kRefetchWaitMs));
    void Promise.race([asked, timer]).then(() => {
      if (!live) return;
      setLatestCheck((n) => n + 1);
    });
    return () => {
      live = false;
    };
  }, []);
  const [latestCheck, setLatestCheck] = useState(0);
  const adoptNewer = useEffectEvent(() => {
    const next = resolveEntry(props.target, catalog.entries, games, localIds);
    if (next && (!shown || comparedFields(next.entry) !== comparedFields(shown.entry))) {
      setShown(next);
      setRevision((n) => n + 1);
    }
  });
  useEffect(() => {
    if (latestCheck !== 0) adoptNewer();
  }, [latestCheck]);

  // A dialog opened before the workspace or the catalogue arrived finds its entry once they do.
  const findEntry = useEffectEvent(() => {
    if (shown) return;
    const next = resolveEntry(props.target, catalog.entries, games, localIds);
    if (next) setShown(next);
  });
  useEffect(() => findEntry(), [catalog.entries, games]);

  // The local game follows the workspace, so a game added meanwhile is the one saved to.
  const local = shown ? (props.target.gameId ? shown.local : localGameOf(shown.entry, games, localIds)) : null;
  const rules = useLocalImportRules(local?.id ?? null);
  // The form takes the rules as stored now: an answer held from before (say, from before a refused baseline
  // saved one) is not waited on.
  const rulesLoaded = rules.isFetchedAfterMount && !rules.isFetching;
  const [firstRules, setFirstRules] = useState<ImportInstallRules | null | undefined>(undefined);
  useEffect(() => {
    if (rulesLoaded && firstRules === undefined) setFirstRules(rules.data ?? null);
  }, [rulesLoaded, firstRules, rules.data]);

  const entry = shown?.entry ?? null;
  const formKey = `${entry?.id ?? ""}|${local?.id ?? "new"}|${firstRules !== undefined}|${revision}`;

  return (
    <ModalLayer onClose={props.onClose}>
      <MovableModal title="配置游戏" width={900} onClose={props.onClose}>
        {entry ? (
          <ConfigureForm
            key={formKey}
            {...props}
            entry={entry}
            local={local}
            localRules={firstRules ?? rules.data ?? null}
          />
        ) : (
          <ConfigureForm key="none" {...props} entry={null} local={null} localRules={null} />
        )}
      </MovableModal>
    </ModalLayer>
  );
}

function ConfigureForm(
  props: ConfigureGameDialogProps & { entry: RecommendedGame | null; local: LocalGame | null; localRules: ImportInstallRules | null },
) {
  const { entry, local } = props;
  const actions = useRootActions();
  const queryClient = useQueryClient();
  const separator = usePathSeparator();
  const os = useAppOs();
  // The form starts from the entry as it was when the form was made; a newer record makes a new form.
  const [start] = useState(() =>
    entry
      ? initialFields(entry, local, separator)
      : { name: "", description: "", cover: "", level: "0", storageKey: "", saveDir: "", launchPath: "", executable: "" },
  );
  const [fields, setFields] = useState<PathFields>(start);
  const [cover, setCover] = useState(start.cover);
  const [rules, setRules] = useState<ImportInstallRules>(() => {
    const backend = entry?.importRules ?? null;
    if (props.mergeRules) return props.mergeRules(props.localRules, backend);
    return props.localRules ?? backend ?? emptyRules();
  });
  const [panel, setPanel] = useState<"rules" | "baseline" | null>(null);
  const [saving, setSaving] = useState(false);
  const change = (patch: Partial<PathFields>) => setFields((previous) => ({ ...previous, ...patch }));
  const detection = useDetection(change);
  const preview = useCoverPreview(cover, entry?.coverImageUrl ?? null);

  const chooseCover = async () => {
    const chosen = await pickImage("选择游戏封面");
    if (chosen) setCover(chosen);
  };

  const save = async () => {
    if (!entry) {
      actions.notify("当前没有选中的推荐游戏。", "error", "workspace");
      return;
    }
    setSaving(true);
    try {
      const game = await saveConfiguredGame({ entry, local, fields, cover, rules, storageKey: start.storageKey, separator });
      await actions.fullRefresh();
      queryClient.removeQueries({ queryKey: importRulesKey(game.id) });
      actions.selectGame(game.id);
      props.onClose();
      actions.perGame.catalogLocalIds.set(entry.id, game.id);
      actions.notify(`游戏配置已保存：${game.name}`, "success", "workspace");
    } catch (error) {
      actions.notify(errorText(error) || "保存游戏配置失败。", "error", "workspace");
    } finally {
      setSaving(false);
    }
  };

  const coverLabel = preview.image ? (
    <img src={preview.image} alt="游戏封面" onError={preview.markFailed} />
  ) : preview.failed ? (
    "点击选择图片"
  ) : (
    "封面加载中…"
  );
  const blocked = executableProblem(fields, os);
  const unbuilt = () => actions.notify("该功能尚未构建", "error", "workspace");

  return (
    <>
      <div className="game-dialog">
        <div className="game-dialog__fields">
          <button type="button" className="game-dialog__cover" onClick={() => void chooseCover()}>
            {coverLabel}
          </button>
          {preview.diagnostic !== "" ? <span className="game-dialog__diagnostic">{preview.diagnostic}</span> : null}
          <GameFields
            fields={fields}
            onChange={change}
            os={os}
            mode="configure"
            detecting={detection.detecting}
            onDetect={() => void detection.detect(fields, entry?.launcherHint || null)}
          />
        </div>
        <div className="game-dialog__cards">
          <InstallRulesCard
            count={installRuleCount(rules)}
            onExpand={() => (props.renderRulesEditor ? setPanel("rules") : unbuilt())}
          />
          <SplitRulesCard rows={splitRows(rules)} onChange={(rows) => setRules(withSplitRows(rules, rows))} />
          <BaselineCard
            count={baselineRuleCount(rules)}
            onOpen={local ? () => (props.renderBaseline ? setPanel("baseline") : unbuilt()) : undefined}
          />
        </div>
      </div>
      <div className="game-dialog__footer">
        {blocked ? <span className="game-dialog__footer-error">当前无法保存：运行程序必须是 .exe 文件名。</span> : null}
        <SecondaryButton label="取消" disabled={saving} onClick={props.onClose} />
        <PrimaryButton
          label={saving ? "保存中..." : "保存"}
          disabled={saving || !canSave(fields, os)}
          onClick={() => void save()}
        />
      </div>
      {panel === "rules" && props.renderRulesEditor
        ? props.renderRulesEditor({
            rules,
            backendRules: entry?.importRules ?? null,
            onChange: setRules,
            onClose: () => setPanel(null),
          })
        : null}
      {panel === "baseline" && props.renderBaseline && local
        ? props.renderBaseline({
            gameId: local.id,
            canEstablish: hasGameFolder(local),
            rules,
            onChange: setRules,
            onClose: () => setPanel(null),
          })
        : null}
      {detection.notice ? <DetectionNoticeDialog notice={detection.notice} onClose={detection.closeNotice} /> : null}
    </>
  );
}
