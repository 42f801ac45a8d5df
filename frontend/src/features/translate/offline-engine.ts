// The page-wide driver of the offline translation engine: one engine for the whole page, a cache of every text
// translated, time limits on each step, a stall watchdog and one progress record that the toast and every caller
// share. How the engine itself starts (its client chunk, worker and model files) is engine-factory.ts.
import { offlineEngine } from "./engine-factory";

// Tests start from a page whose engine cannot start, unless they hand in one of their own.
export const kTestEngineMissingText = "测试中没有离线翻译引擎";

export type LocalizePhase = "idle" | "engine" | "download" | "infer";

export interface LocalizeBatch {
  total: number;
  current: number;
  fileName: string;
  detail: string;
}

export interface LocalizeFile {
  name: string;
  loaded: number;
  total: number;
}

export interface LocalizeProgress {
  phase: LocalizePhase;
  stage: string;
  startedAt: number | null;
  files: Record<string, LocalizeFile>;
  batch: LocalizeBatch | null;
  error: string | null;
}

// What a started engine does; the page hands it one text at a time.
export interface EngineBackend {
  translate(text: string): Promise<string>;
  delete(): Promise<void> | void;
}

// How a starting engine reports its steps (worker assets, model files) into the progress record, and bounds them.
export interface EngineReporter {
  stage(phase: LocalizePhase, stage: string, diagnostics?: string): void;
  diagnostics(stage: string): void;
  file(name: string, loaded: number, total: number): void;
  limit<T>(work: Promise<T>, limitMs: number, label: string): Promise<T>;
}

export type EngineFactory = (report: EngineReporter) => Promise<EngineBackend>;

const missingEngine: EngineFactory = () => Promise.reject(new Error(kTestEngineMissingText));

const kWarmLimitMs = 60_000;
const kColdLimitMs = 150_000;
const kStallMs = 180_000;
const kWatchdogPeriodMs = 5_000;
const kStallText = "本地翻译超过 180 秒没有任何进展，已中止（可稍后右键「翻译此MOD」重试）。";

export const localizeDiagnostics: { stage: string; lastUpdate: number; lastError: string | null } = {
  stage: "",
  lastUpdate: 0,
  lastError: null,
};

const initialProgress = (): LocalizeProgress => ({
  phase: "idle",
  stage: "待初始化",
  startedAt: null,
  files: {},
  batch: null,
  error: null,
});

let factory: EngineFactory = offlineEngine();
let progress: LocalizeProgress = initialProgress();
let handle: Promise<EngineBackend> | null = null;
let warm = false;
let successCount = 0;
const cache = new Map<string, string>();
const listeners = new Set<(record: LocalizeProgress) => void>();
let lastProgressAt = 0;
let watchdog: ReturnType<typeof setInterval> | null = null;

const copy = (record: LocalizeProgress): LocalizeProgress => ({
  ...record,
  files: { ...record.files },
  batch: record.batch ? { ...record.batch } : null,
});

function publishDiagnostics() {
  const target = globalThis as Record<string, unknown>;
  target.__localizeDiagnostics = { ...localizeDiagnostics, progress: copy(progress) };
}

function setDiagnostics(stage: string, error?: string) {
  localizeDiagnostics.stage = stage;
  localizeDiagnostics.lastUpdate = Date.now();
  if (error !== undefined) localizeDiagnostics.lastError = error;
  publishDiagnostics();
}

function notify() {
  publishDiagnostics();
  for (const listener of [...listeners]) listener(copy(progress));
}

function stopWatchdog() {
  if (watchdog !== null) clearInterval(watchdog);
  watchdog = null;
}

function startWatchdog() {
  if (watchdog !== null) return;
  watchdog = setInterval(() => {
    if (progress.phase === "idle") {
      stopWatchdog();
      return;
    }
    if (Date.now() - lastProgressAt >= kStallMs) {
      stopWatchdog();
      resetEngine(kStallText);
    }
  }, kWatchdogPeriodMs);
}

// Every change that shows work going on: it feeds the watchdog and the subscribers.
function update(change: Partial<LocalizeProgress>) {
  progress = { ...progress, ...change };
  if (progress.startedAt === null) progress.startedAt = Date.now();
  lastProgressAt = Date.now();
  if (progress.phase !== "idle") startWatchdog();
  notify();
}

function failureText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

function resetEngine(error: unknown) {
  const text = failureText(error);
  console.warn("[localize] 翻译引擎重置：", error);
  setDiagnostics("初始化失败", text);
  const dropped = handle;
  handle = null;
  warm = false;
  progress = { ...progress, phase: "idle", error: text };
  notify();
  void dropped?.then(
    (engine) => engine.delete(),
    () => {},
  ).catch(() => {});
}

// The failure of an operation that outlives its limit names what it was doing when the limit passed.
function withLimit<T>(work: Promise<T>, limitMs: number, label: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`${label}超过 ${Math.floor(limitMs / 1000)} 秒未响应（当前阶段：${progress.stage}），已中止。`));
    }, limitMs);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

const reporter: EngineReporter = {
  stage(phase, stage, diagnostics) {
    update({ phase, stage });
    if (diagnostics) setDiagnostics(diagnostics);
  },
  diagnostics(stage) {
    setDiagnostics(stage);
  },
  file(name, loaded, total) {
    update({ files: { ...progress.files, [name]: { name, loaded, total } } });
  },
  limit: withLimit,
};

// Concurrent callers share one start; a failed start is dropped so that the next request starts over.
export function getLocalTranslator(): Promise<EngineBackend> {
  if (handle) return handle;
  console.info("[localize] 正在初始化本地翻译引擎…");
  update({ phase: "engine", stage: "加载翻译模块", startedAt: Date.now(), error: null });
  setDiagnostics("开始初始化翻译引擎");
  const starting = Promise.resolve().then(() => factory(reporter));
  handle = starting;
  starting.catch((error: unknown) => {
    if (handle === starting) resetEngine(error);
  });
  return starting;
}

export const isEngineWarm = () => warm;

export const getLocalizeProgress = () => copy(progress);

export function subscribeLocalizeProgress(listener: (record: LocalizeProgress) => void): () => void {
  listeners.add(listener);
  listener(copy(progress));
  return () => void listeners.delete(listener);
}

export function setLocalizeBatch(batch: LocalizeBatch | null) {
  const change: Partial<LocalizeProgress> = { batch: batch ? { ...batch } : null };
  if (batch && !progress.batch) {
    change.startedAt = Date.now();
    change.error = null;
  }
  if (batch && progress.phase === "idle") change.phase = "infer";
  update(change);
}

// Not progress: it ends a run, so the watchdog stops with it.
export function setLocalizeIdle(error: string | null = null) {
  progress = { ...progress, phase: "idle", batch: null, files: {}, startedAt: null, error };
  notify();
}

// One text through the engine: from the cache when it was translated before, else under the engine's limits.
export async function translateText(text: string): Promise<string> {
  const source = text.trim();
  if (source === "") return text;
  const cached = cache.get(source);
  if (cached !== undefined) return cached;

  const before = handle;
  const startedAt = Date.now();
  const engine = await getLocalTranslator();
  const wasWarm = warm;
  if (wasWarm) update({ phase: "infer", stage: `翻译中…（已完成 ${successCount} 句）` });
  else {
    update({ phase: "engine", stage: "模型加载完成，正在初始化 Worker 并执行首次翻译…" });
    setDiagnostics("首次翻译中");
  }
  try {
    const answer = await withLimit(
      engine.translate(source),
      wasWarm ? kWarmLimitMs : kColdLimitMs,
      wasWarm ? "翻译" : "翻译引擎初始化",
    );
    successCount += 1;
    if (!warm) {
      warm = true;
      console.info(`[localize] 引擎就绪，首次翻译耗时 ${Math.round(Date.now() - startedAt)} ms。`);
      setDiagnostics("引擎就绪");
    }
    const translated = answer.trim() || source;
    cache.set(source, translated);
    return translated;
  } catch (error) {
    if (handle === before) resetEngine(error);
    throw error;
  }
}

// The developer tools of the web view read the run from here.
(globalThis as Record<string, unknown>).__localizeProgress = {
  setBatch: setLocalizeBatch,
  idle: setLocalizeIdle,
};

// Tests put a stand-in engine in place and start from a fresh page.
export function resetEngineForTests(next: EngineFactory = missingEngine) {
  stopWatchdog();
  factory = next;
  progress = initialProgress();
  handle = null;
  warm = false;
  successCount = 0;
  cache.clear();
  listeners.clear();
}
