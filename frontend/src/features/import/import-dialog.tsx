// The import dialog: sources from the pickers or a drop on the window, the back end's look at a single source,
// the split choice, and the request handed to the background import.
import { useEffect, useState } from "react";
import "./import-dialog.css";
import { useQuery } from "@tanstack/react-query";
import { inspectImportSource } from "../../client/commands";
import { pickArchive, pickArchives, pickFolders } from "../../client/pickers";
import type { GameView } from "../../client/types";
import { PrimaryButton, SecondaryButton } from "../../components/ui/buttons";
import { ModalLayer } from "../../components/ui/modal-layer";
import { MovableModal } from "../../components/ui/movable-modal";
import { useImportRules } from "../../lib/import-rules-query";
import { usePathSeparator } from "../../lib/path-text";
import { useEventSubscription } from "../../lib/use-event-subscription";
import {
  buildImportRequest,
  currentSources,
  inspectionInStep,
  parseInspection,
  sourcesFromPaths,
  splitExplanation,
  splitState,
  type ImportMode,
} from "./import-model";
import { ImportDropArea, ImportSourceList } from "./import-sources";
import { InspectionSummary, PackNotice } from "./import-status";
import type { ModImport } from "./use-mod-import";

export interface ImportDialogProps {
  game: GameView | null;
  modImport: ModImport;
  onClose: () => void;
}

export const importKeys = {
  inspection: (gameId: string, mode: ImportMode, path: string, rules: string) =>
    ["desktop", "import-inspection", gameId, mode, path, rules] as const,
};

// The dialog starts over whenever the game's rules change while it is open; the root's first source and mode stay.
export function ImportDialog(props: ImportDialogProps) {
  const gameId = props.game?.id ?? "";
  const rules = useImportRules(gameId);
  const rulesJson = JSON.stringify(rules.data ?? null);
  return <ImportDialogBody key={`${props.modImport.revision}:${rulesJson}`} {...props} rulesJson={rulesJson} />;
}

function ImportDialogBody({ game, modImport, onClose, rulesJson }: ImportDialogProps & { rulesJson: string }) {
  const gameId = game?.id ?? "";
  const { firstSource, mode } = modImport;
  const [sourceList, setSourceList] = useState<string[]>([]);
  const [ticked, setTicked] = useState(false);
  const [packConfirmed, setPackConfirmed] = useState(false);
  const separator = usePathSeparator();
  const gameFolder = typeof game?.installDir === "string" ? game.installDir : null;

  const setSources = (paths: readonly string[]) => {
    const next = sourcesFromPaths(paths);
    setSourceList(next.sourceList);
    modImport.setFirstSource(next.firstSource);
  };
  useEffect(() => {
    if (firstSource.trim() === "") setSourceList([]);
  }, [firstSource]);

  useEventSubscription("desktop://file-drop", (payload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((path) => typeof path === "string") : [];
    modImport.setMode("single");
    setPackConfirmed(false);
    setSources(paths);
  });

  const sources = currentSources(sourceList, firstSource);
  const inspectPath = firstSource.trim();
  const inspectionQuery = useQuery({
    queryKey: importKeys.inspection(gameId, mode, inspectPath, rulesJson),
    queryFn: async () => parseInspection(await inspectImportSource(inspectPath, gameId || null)),
    enabled: mode !== "pack" && inspectPath !== "",
    staleTime: 10_000,
    retry: false,
  });
  const inspecting = mode !== "pack" && inspectPath !== "" && inspectionQuery.isFetching;
  const inspection = mode !== "pack" && inspectPath !== "" ? (inspectionQuery.data ?? null) : null;
  const inStep = inspectionInStep(sources, inspection);
  const split = splitState(sources, inspection, ticked);
  useEffect(() => {
    if (!split.offered && ticked) setTicked(false);
  }, [split.offered, ticked]);

  const pickWith = async (pick: () => Promise<string[]>) => {
    const paths = await pick();
    modImport.setMode(paths.length > 1 ? "batch" : "single");
    setPackConfirmed(false);
    setSources(paths);
  };
  const pickPack = async () => {
    const path = await pickArchive("选择整合包");
    if (!path) return;
    modImport.setMode("pack");
    setPackConfirmed(false);
    setSources([path]);
  };
  const clear = () => {
    setSourceList([]);
    setPackConfirmed(false);
    modImport.setFirstSource("");
  };
  const remove = (index: number) => {
    const next = sources.filter((_, at) => at !== index);
    setSourceList(next.length > 1 ? next : []);
    modImport.setFirstSource(next[0] ?? "");
  };
  const close = () => {
    modImport.closed();
    onClose();
  };

  const canSubmit =
    sources.length > 0 &&
    !modImport.importing &&
    (mode === "pack" ? sources.length === 1 && packConfirmed : inStep && !inspecting);
  const submit = () => modImport.start(game?.id ?? null, buildImportRequest(mode, sources, inspection, split), inspection);
  const submitLabel = modImport.importing ? "导入中..." : mode !== "pack" && inspecting ? "扫描中..." : mode === "pack" ? "导入整合包" : "开始导入";
  const spinning = modImport.importing || (mode !== "pack" && inspecting);

  let status: React.ReactNode = null;
  if (mode === "pack") {
    status = <PackNotice gameName={game?.name ?? ""} confirmed={packConfirmed} onConfirm={setPackConfirmed} />;
  } else if (inspecting) {
    status = <p>正在扫描来源...</p>;
  } else if (!inStep) {
    status = <p>扫描结果正在同步，请稍后再导入。</p>;
  } else if (inspection) {
    status = <InspectionSummary inspection={inspection} gameFolder={gameFolder} separator={separator} />;
  }

  return (
    <ModalLayer onClose={close} closeOnBackdrop={!inspecting}>
      <MovableModal title="导入MOD" width={760} onClose={close}>
        <div className="import-dialog">
          {modImport.importing ? (
            <div className="import-dialog__cover" role="status">
              <span className="spinner-ring" aria-hidden="true" />
              <p>正在导入 MOD...</p>
              <p>大文件或包含大量小文件时可能需要数十秒，请耐心等待</p>
            </div>
          ) : null}
          <ImportDropArea
            onPickArchives={() => void pickWith(() => pickArchives("选择 MOD 压缩包"))}
            onPickFolders={() => void pickWith(() => pickFolders("选择 MOD 文件夹"))}
            onPickPack={() => void pickPack()}
          />
          <ImportSourceList sources={sources} onClear={clear} onRemove={remove} />
          <div className="import-dialog__status">{status}</div>
          {mode !== "pack" ? (
            <div className="import-dialog__split">
              <label className="check-row">
                <input
                  type="checkbox"
                  checked={split.checked}
                  disabled={!split.offered || split.forced}
                  onChange={(event) => setTicked(event.target.checked)}
                />
                拆分并聚合展示
              </label>
              <p className="mod-form__hint">{splitExplanation(sources, inspection)}</p>
            </div>
          ) : null}
          <div className="mod-form__buttons">
            <SecondaryButton label="取消" onClick={close} />
            <PrimaryButton
              label={
                spinning ? (
                  <>
                    <span className="spinner-ring spinner-ring--small" aria-hidden="true" />
                    {submitLabel}
                  </>
                ) : (
                  submitLabel
                )
              }
              disabled={!canSubmit}
              onClick={submit}
            />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
