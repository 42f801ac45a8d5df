// Saves a game's load order one call at a time: while a save runs, only the newest order waits, so a burst of drags
// sends the first order and then the last. A failed save puts back the order the back end holds.
import type { ModRecord } from "../../../client/types";
import { errorText } from "../../../lib/error-text";

export interface OrderSaverDeps {
  reorder(gameId: string, orderedFileNames: string[]): Promise<unknown>;
  loadList(gameId: string): Promise<ModRecord[]>;
  storeList(gameId: string, mods: ModRecord[]): void;
  setDisplayOrder(gameId: string, order: string[] | null): void;
  notifyError(message: string): void;
}

export const kOrderSaveFailed = "MOD 排序保存失败，已恢复原来的排序。";

export class OrderSaver {
  private readonly queued = new Map<string, string[]>();
  private readonly running = new Set<string>();

  constructor(private readonly deps: OrderSaverDeps) {}

  save(gameId: string, order: string[]): Promise<void> {
    this.queued.set(gameId, order);
    if (this.running.has(gameId)) return Promise.resolve();
    return this.run(gameId);
  }

  private async run(gameId: string): Promise<void> {
    this.running.add(gameId);
    try {
      for (let next = this.queued.get(gameId); next; next = this.queued.get(gameId)) {
        this.queued.delete(gameId);
        try {
          await this.deps.reorder(gameId, next);
        } catch (error) {
          this.queued.delete(gameId);
          await this.restore(gameId, error);
          break;
        }
      }
    } finally {
      this.running.delete(gameId);
    }
    // An order queued while the failure was being handled starts a new run.
    if (this.queued.has(gameId)) await this.run(gameId);
  }

  private async restore(gameId: string, error: unknown): Promise<void> {
    try {
      const mods = await this.deps.loadList(gameId);
      this.deps.storeList(gameId, mods);
      this.deps.setDisplayOrder(
        gameId,
        mods.map((mod) => mod.fileName),
      );
    } catch {
      this.deps.setDisplayOrder(gameId, null);
    }
    // The back end's rejection is plain text; only a failure of the page itself carries its own message.
    this.deps.notifyError(error instanceof Error ? errorText(error) || kOrderSaveFailed : kOrderSaveFailed);
  }
}
