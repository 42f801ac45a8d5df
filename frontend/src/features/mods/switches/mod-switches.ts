// The mod switches: a click flips the row at once, clicks of one game and one direction that follow each other
// within 120 ms leave as one batch, a failed batch puts its rows back, and the list is reloaded either way. Every
// step leaves a diagnostic record in the console and the program's log, because switch problems are reported by
// users long after the fact.
import { logModToggleEvent } from "../../../client/commands";
import type { ModRecord } from "../../../client/types";

export const kGatherMs = 120;
export const kCannotEnableText = "请先配置游戏启动路径，再启用 MOD。";
export const kBatchFailedText = "MOD 操作失败。";
export const kSingleEnabledText = "模组已启用。";
export const kSingleDisabledText = "模组已禁用。";

export interface SwitchGame {
  id: string;
  installDir?: unknown;
  executableHint?: unknown;
}

export interface PendingModSwitch {
  taskId: string;
  gameId: string;
  fileName: string;
  enabled: boolean;
  previousEnabled: boolean;
}

interface ModSwitchBatch {
  gameId: string;
  enabled: boolean;
  operations: PendingModSwitch[];
  timer: ReturnType<typeof setTimeout>;
}

export interface ModSwitchDeps {
  readList(gameId: string): ModRecord[] | undefined;
  writeList(gameId: string, mods: ModRecord[]): void;
  batchUpdate(gameId: string, fileNames: string[], action: "enable" | "disable"): Promise<unknown>;
  log(label: string, details: Record<string, unknown>): void;
  notify(message: string, tone: "success" | "error", durationMs?: number): void;
  // Reloads the library, every mod list and the game's conflict analysis.
  refresh(gameId: string): void;
  renewImageNonce(): number;
  // Gives the game a display order of its own when it has none, so rows keep their places during the reload.
  pinDisplayOrder(gameId: string): void;
  // Called with a promise per accepted switch that settles with it.
  trackWork(work: Promise<unknown>): void;
}

const switchKey = (gameId: string, fileName: string) => `${gameId}\n${fileName}`;
const groupKey = (gameId: string, enabled: boolean) => `${gameId}\n${enabled ? "enable" : "disable"}`;
const blank = (value: unknown) => typeof value !== "string" || value.trim() === "";

export function canEnableMods(game: SwitchGame): boolean {
  return !blank(game.installDir) && !blank(game.executableHint);
}

export function queuedTaskId(now = Date.now(), random = Math.random()): string {
  return `queued-${now}-${random.toString(16).split(".")[1] ?? "0"}`;
}

export class ModSwitches {
  // Read and written synchronously by every decision, so two clicks within one frame see each other.
  private readonly pending = new Map<string, PendingModSwitch>();
  private readonly groups = new Map<string, ModSwitchBatch>();
  private readonly settle = new Map<string, () => void>();
  private readonly listeners = new Set<() => void>();
  // The displayed copy: replaced, never changed, on every change of the table above.
  private snapshot: ReadonlyMap<string, PendingModSwitch> = new Map();

  constructor(private readonly deps: ModSwitchDeps) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = () => this.snapshot;

  get size(): number {
    return this.pending.size;
  }

  // File name → target state of the game's pending switches.
  static busyMap(snapshot: ReadonlyMap<string, PendingModSwitch>, gameId: string): Map<string, boolean> {
    const busy = new Map<string, boolean>();
    for (const entry of snapshot.values()) if (entry.gameId === gameId) busy.set(entry.fileName, entry.enabled);
    return busy;
  }

  request(game: SwitchGame | null, mod: ModRecord): void {
    if (!game) return;
    const current = mod.enabled === true;
    if (!current && !canEnableMods(game)) {
      this.deps.notify(kCannotEnableText, "error", 5200);
      return;
    }
    const key = switchKey(game.id, mod.fileName);
    const existing = this.pending.get(key);
    if (existing) {
      this.log("click-ignored-pending", {
        gameId: game.id,
        fileName: mod.fileName,
        currentEnabled: current,
        pendingEnabled: existing.enabled,
        pendingTaskId: existing.taskId,
      });
      return;
    }
    const imageFiles = Array.isArray(mod.imageFiles) ? mod.imageFiles.length : 0;
    this.log("click-accepted", {
      gameId: game.id,
      fileName: mod.fileName,
      modId: mod.id ?? null,
      modName: mod.name ?? null,
      fromEnabled: current,
      toEnabled: !current,
      image: mod.image ?? null,
      imageFiles,
      installedFilesCount: mod.installedFilesCount ?? null,
    });
    const entry: PendingModSwitch = {
      taskId: queuedTaskId(),
      gameId: game.id,
      fileName: mod.fileName,
      enabled: !current,
      previousEnabled: current,
    };
    this.writeCache(game.id, mod.fileName, entry.enabled);
    this.log("optimistic-cache-updated", {
      gameId: game.id,
      fileName: mod.fileName,
      previousEnabled: current,
      targetEnabled: entry.enabled,
      taskId: entry.taskId,
    });
    this.pending.set(key, entry);
    this.publish();
    this.deps.trackWork(new Promise<void>((resolve) => this.settle.set(entry.taskId, resolve)));
    this.log("pending-state-set", {
      gameId: game.id,
      fileName: mod.fileName,
      targetEnabled: entry.enabled,
      taskId: entry.taskId,
      pendingCount: this.pending.size,
    });
    this.deps.pinDisplayOrder(game.id);

    const group = groupKey(game.id, entry.enabled);
    const batch = this.groups.get(group);
    if (batch) {
      clearTimeout(batch.timer);
      batch.operations.push(entry);
      batch.timer = setTimeout(() => void this.flush(group), kGatherMs);
    } else {
      this.groups.set(group, {
        gameId: game.id,
        enabled: entry.enabled,
        operations: [entry],
        timer: setTimeout(() => void this.flush(group), kGatherMs),
      });
    }
  }

  // The page goes away: nothing gathered is sent.
  dispose(): void {
    for (const batch of this.groups.values()) clearTimeout(batch.timer);
    this.groups.clear();
  }

  private async flush(group: string): Promise<void> {
    const batch = this.groups.get(group);
    if (!batch) return;
    this.groups.delete(group);
    const { gameId, enabled } = batch;
    const operations = batch.operations.filter(
      (entry) => this.pending.get(switchKey(entry.gameId, entry.fileName))?.taskId === entry.taskId,
    );
    if (operations.length === 0) return;
    const fileNames = operations.map((entry) => entry.fileName);
    this.log("batch-start", {
      gameId,
      enabled,
      operations: operations.map((entry) => ({
        fileName: entry.fileName,
        previousEnabled: entry.previousEnabled,
        targetEnabled: entry.enabled,
        taskId: entry.taskId,
      })),
    });
    let answer: unknown;
    try {
      answer = await this.deps.batchUpdate(gameId, fileNames, enabled ? "enable" : "disable");
    } catch (error) {
      const message = typeof error === "string" ? error : error instanceof Error ? error.message : "";
      this.log("batch-failed", { gameId, enabled, fileNames, error: message || "unknown" });
      for (const entry of operations) this.writeCache(gameId, entry.fileName, entry.previousEnabled);
      this.settleAll(operations);
      this.deps.refresh(gameId);
      this.deps.notify(message || kBatchFailedText, "error");
      return;
    }
    const nonce = this.deps.renewImageNonce();
    const message = answer && typeof answer === "object" ? (answer as { message?: unknown }).message : undefined;
    this.log("batch-success", { gameId, enabled, count: operations.length, nonce, message: message ?? null });
    this.settleAll(operations);
    for (const entry of operations) this.writeCache(gameId, entry.fileName, entry.enabled);
    this.deps.refresh(gameId);
    // The back end counts any batch ("已批量启用 1 个模组。"); one click reads as the single switch it was. The lines
    // after its first (files it moved aside) are told either way.
    if (operations.length === 1) {
      const told = typeof message === "string" ? message.split("\n").slice(1) : [];
      this.deps.notify([enabled ? kSingleEnabledText : kSingleDisabledText, ...told].join("\n"), "success");
    } else if (typeof message === "string" && message !== "") this.deps.notify(message, "success");
  }

  private settleAll(operations: PendingModSwitch[]): void {
    for (const entry of operations) {
      const key = switchKey(entry.gameId, entry.fileName);
      if (this.pending.get(key)?.taskId === entry.taskId) this.pending.delete(key);
      this.settle.get(entry.taskId)?.();
      this.settle.delete(entry.taskId);
    }
    this.publish();
  }

  private writeCache(gameId: string, fileName: string, enabled: boolean): void {
    const list = this.deps.readList(gameId);
    const entry = list?.find((mod) => mod.fileName === fileName);
    this.log("cache-write-request", {
      gameId,
      fileName,
      fromEnabled: entry ? entry.enabled === true : null,
      toEnabled: enabled,
      found: entry !== undefined,
    });
    if (list && entry) {
      this.deps.writeList(
        gameId,
        list.map((mod) => (mod.fileName === fileName ? { ...mod, enabled } : mod)),
      );
    }
    const after = this.deps.readList(gameId)?.find((mod) => mod.fileName === fileName);
    this.log("cache-write-applied", {
      gameId,
      fileName,
      enabled: after ? after.enabled === true : null,
      found: after !== undefined,
    });
  }

  private publish(): void {
    this.snapshot = new Map(this.pending);
    for (const listener of this.listeners) listener();
  }

  private log(label: string, details: Record<string, unknown>): void {
    this.deps.log(label, details);
  }
}

// The record every step writes: when it happened, then what happened.
export function diagnosticDetails(details: Record<string, unknown>): Record<string, unknown> {
  return { atMs: Math.round(performance.now()), wallTime: new Date().toISOString(), ...details };
}

export function logSwitchStep(label: string, details: Record<string, unknown>): void {
  const record = diagnosticDetails(details);
  console.info(`[mod-toggle] ${label}`, record);
  void logModToggleEvent(label, record);
}
