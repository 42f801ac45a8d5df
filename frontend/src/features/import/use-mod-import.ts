// The part of the import that outlives the dialog: the first source and mode the dialog starts from, the
// running import and its notices. The import runs in the background; the dialog closes as soon as it starts.
import { useCallback, useMemo, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { getGameMods, importIntegratedModPack, importMod, importModBatch } from "../../client/commands";
import { errorText } from "../../lib/error-text";
import type { Notify } from "../../lib/notices";
import type { ImportMode, ImportRequest, Inspection } from "./import-model";

export interface ModImportInput {
  notify: Notify;
  fullRefresh: () => Promise<void>;
  renewImageNonce: () => void;
  trackModFileWork: <T>(work: Promise<T>) => Promise<T>;
  closeDialog: () => void;
  // The fresh mod list after a successful import (the root hands it to the localiser when that is on).
  onImported?: (gameId: string, mods: unknown) => void;
}

export interface ModImport {
  firstSource: string;
  mode: ImportMode;
  revision: number;
  importing: boolean;
  setFirstSource: (path: string) => void;
  setMode: (mode: ImportMode) => void;
  // Every opening starts a fresh dialog.
  opened: () => void;
  // Closing by cancel, the close control or the backdrop.
  closed: () => void;
  start: (gameId: string | null, request: ImportRequest, inspection: Inspection | null) => void;
}

const messageOf = (answer: unknown) => {
  const message = (answer as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
};

async function runImport(gameId: string | null, request: ImportRequest, inspection: Inspection | null): Promise<string> {
  if (!gameId) throw new Error("当前没有选中的游戏。");
  const sources = request.sourcePaths.length > 0 ? request.sourcePaths : [request.sourcePath.trim()].filter(Boolean);
  if (sources.length === 0) throw new Error("请选择导入来源。");
  if (request.mode === "pack") {
    if (sources.length > 1) throw new Error("整合包模式一次只能导入一个压缩包。");
    return messageOf(await importIntegratedModPack(gameId, sources[0]));
  }
  if (sources.length === 1) {
    await importMod(gameId, sources[0], {
      selectedRulePaths: inspection?.folderRulePaths ?? [],
      name: request.name,
      splitGroupArchive: request.splitGroupArchive,
    });
    return "MOD 已导入。";
  }
  const answer = await importModBatch(
    gameId,
    sources.map((sourcePath) => ({ sourcePath, options: { splitGroupArchive: request.splitGroupArchive } })),
  );
  return messageOf(answer);
}

export function useModImport(input: ModImportInput): ModImport {
  const queryClient = useQueryClient();
  const [firstSource, setFirstSource] = useState("");
  const [mode, setMode] = useState<ImportMode>("single");
  const [revision, setRevision] = useState(0);
  const [importing, setImporting] = useState(false);
  const latest = useRef(input);
  latest.current = input;

  const reset = useCallback(() => {
    setFirstSource("");
    setMode("single");
  }, []);
  const opened = useCallback(() => setRevision((value) => value + 1), []);

  const start = useCallback(
    (gameId: string | null, request: ImportRequest, inspection: Inspection | null) => {
      const { notify } = latest.current;
      reset();
      latest.current.closeDialog();
      notify("MOD 正在后台导入中，完成后会通知。", "info", "mod");
      setImporting(true);
      void latest.current
        .trackModFileWork(runImport(gameId, request, inspection))
        .then(async (message) => {
          const current = latest.current;
          current.renewImageNonce();
          await current.fullRefresh();
          if (gameId) {
            const mods = await getGameMods(gameId).catch(() => undefined);
            if (Array.isArray(mods)) {
              queryClient.setQueryData(["desktop", "game-mods", gameId], mods);
              current.onImported?.(gameId, mods);
            }
          }
          reset();
          current.closeDialog();
          current.notify(message, "success", "mod");
        })
        .catch((error: unknown) => latest.current.notify(errorText(error) || "导入失败。", "error", "mod"))
        .finally(() => setImporting(false));
    },
    [queryClient, reset],
  );

  return useMemo(
    () => ({ firstSource, mode, revision, importing, setFirstSource, setMode, opened, closed: reset, start }),
    [firstSource, mode, revision, importing, opened, reset, start],
  );
}
