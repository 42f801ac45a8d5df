// The import dialog: sources from the pickers or a drop on the window, the back end's look at a single source,
// the split choice, and the request handed to the background import.
import { useEffect, useState, type DragEvent } from "react";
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
  installTargetText,
  lastPathComponent,
  parseInspection,
  sourcesFromPaths,
  splitExplanation,
  splitState,
  type ImportMode,
} from "./import-model";
import type { ModImport } from "./use-mod-import";

export interface ImportDialogProps {
  game: GameView | null;
  modImport: ModImport;
  onClose: () => void;
}

// The dialog lists the first targets; the rest are counted.
const kShownTargets = 8;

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
  const [dragging, setDragging] = useState(false);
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
    status = (
      <div className="import-dialog__pack">
        <p className="import-dialog__warning">整合包会完整替换「{game?.name ?? ""}」当前的所有 MOD</p>
        <p>应用会使用内置整合包密码解压。解压和结构校验全部通过后，才会卸载旧 MOD 并原子替换当前游戏的 MOD 目录；其他游戏不受影响。</p>
        <label className="check-row">
          <input type="checkbox" checked={packConfirmed} onChange={(event) => setPackConfirmed(event.target.checked)} />
          我已了解：导入成功后，当前游戏原有的 MOD 和元数据将被整套替换。
        </label>
      </div>
    );
  } else if (inspecting) {
    status = <p>正在扫描来源...</p>;
  } else if (!inStep) {
    status = <p>扫描结果正在同步，请稍后再导入。</p>;
  } else if (inspection) {
    status = (
      <>
        <p>
          已扫描 {inspection.imageCount} 张图片、{inspection.textCount} 个文本/配置文件。
        </p>
        {inspection.splitDecision === "ambiguous" ? (
          <p>
            检测到 {inspection.detectedGroupModCount} 个候选单元，但结构不够明确。默认按单个 MOD 导入；需要的话可以手动开启聚合拆分。
          </p>
        ) : null}
        {inspection.installTargets.length > 0 ? (
          <div className="import-dialog__targets" data-testid="import-targets">
            <p>启用后文件的安装位置：</p>
            <ul>
              {inspection.installTargets.slice(0, kShownTargets).map((target) => (
                <li key={target.sourcePath}>
                  <span>{target.sourcePath}</span>
                  <span aria-hidden="true"> → </span>
                  <span>{installTargetText(target.targetPath, gameFolder, separator)}</span>
                </li>
              ))}
            </ul>
            {inspection.installTargets.length > kShownTargets ? (
              <p>另有 {inspection.installTargets.length - kShownTargets} 个文件。</p>
            ) : null}
          </div>
        ) : null}
      </>
    );
  }

  const swallow = (event: DragEvent) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };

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
          <div
            className={`import-dialog__drop ${dragging ? "import-dialog__drop--over" : ""}`}
            onDragOver={(event) => {
              swallow(event);
              setDragging(true);
            }}
            onDragLeave={() => setDragging(false)}
            onDrop={(event) => {
              event.preventDefault();
              setDragging(false);
            }}
          >
            <strong>拖入或选择 MOD 来源</strong>
            <span>可以一次选择多个文件夹或压缩包；默认每个来源作为一个 MOD 导入。</span>
            <div className="import-dialog__pickers">
              <SecondaryButton label="选择压缩包" onClick={() => void pickWith(() => pickArchives("选择 MOD 压缩包"))} />
              <SecondaryButton label="选择文件夹" onClick={() => void pickWith(() => pickFolders("选择 MOD 文件夹"))} />
              <SecondaryButton label="选择整合包" onClick={() => void pickPack()} />
            </div>
          </div>
          <section className="import-dialog__sources">
            <div className="import-dialog__sources-head">
              <span>已选择 {sources.length} 个来源</span>
              {sources.length > 0 ? <SecondaryButton label="清空" onClick={clear} /> : null}
            </div>
            {sources.length === 0 ? (
              <p>尚未选择 MOD 来源。</p>
            ) : (
              <ul>
                {sources.map((source, index) => (
                  <li key={`${index}:${source}`} title={source}>
                    <span>{lastPathComponent(source)}</span>
                    <SecondaryButton label="移除" onClick={() => remove(index)} />
                  </li>
                ))}
              </ul>
            )}
          </section>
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
