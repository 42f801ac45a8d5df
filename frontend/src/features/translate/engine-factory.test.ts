import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { offlineEngine, type EngineEnvironment } from "./engine-factory";
import {
  getLocalizeProgress,
  isEngineWarm,
  resetEngineForTests,
  subscribeLocalizeProgress,
  translateText,
  type LocalizeProgress,
} from "./offline-engine";
import { compileFromWholeBytes, pointWrapperAt } from "./worker-wrapper";

// A worker that speaks the engine's message protocol: each message is {id, name, args}, each answer {id, result}
// or {id, error}. The engine client is the real one; only the WebAssembly engine behind the worker is stood in for.
class StubWorker {
  static started: StubWorker[] = [];
  static dictionary: Record<string, string> = {};
  static silent = new Set<string>(); // message names or texts never answered
  readonly url: string;
  readonly calls: { name: string; args: unknown[] }[] = [];
  readonly models = new Map<string, Record<string, unknown>>();
  terminated = false;
  #listeners: ((event: { data: unknown }) => void)[] = [];

  constructor(url: string | URL) {
    this.url = String(url);
    StubWorker.started.push(this);
  }
  addEventListener(type: string, listener: (event: { data: unknown }) => void) {
    if (type === "message") this.#listeners.push(listener);
  }
  terminate() {
    this.terminated = true;
  }
  postMessage({ id, name, args }: { id: number; name: string; args: unknown[] }) {
    this.calls.push({ name, args });
    if (StubWorker.silent.has(name)) return;
    const answer = (data: unknown) => queueMicrotask(() => this.#listeners.forEach((listener) => listener({ data })));
    const key = JSON.stringify(args[0]);
    switch (name) {
      case "initialize":
        return answer({ id, result: undefined });
      case "hasTranslationModel":
        return answer({ id, result: this.models.has(key) });
      case "loadTranslationModel":
        this.models.set(key, args[1] as Record<string, unknown>);
        return answer({ id, result: undefined });
      case "translate": {
        const { texts } = args[0] as { texts: { text: string; html: boolean }[] };
        if (texts.some(({ text }) => StubWorker.silent.has(text))) return;
        return answer({ id, result: texts.map(({ text }) => ({ target: { text: StubWorker.dictionary[text] ?? "" } })) });
      }
      default:
        return answer({ id, error: { name: "TypeError", message: `worker[${name}] is not a function` } });
    }
  }
}
// The engine client looks for a worker constructor when it is loaded; the page's is there, so is this one.
vi.stubGlobal("Worker", StubWorker);

const kModelFolder = "/tmp/storage/translate-models/enzh";
const kMissingText = `离线翻译模型未安装：请把四个模型文件放进 ${kModelFolder}`;
const bytes = (size: number, seed: number) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + seed) % 251);
const kModelFiles: Record<string, Uint8Array> = {
  "model.enzh.intgemm.alphas.bin": bytes(300, 1),
  "lex.50.50.enzh.s2t.bin": bytes(40, 2),
  "srcvocab.enzh.spm": bytes(30, 3),
  "trgvocab.enzh.spm": bytes(20, 4),
};
const kRegistry = {
  enzh: {
    model: { name: "/translate/models/model.enzh.intgemm.alphas.bin", expectedSha256Hash: "0".repeat(64) },
    lex: { name: "/translate/models/lex.50.50.enzh.s2t.bin", expectedSha256Hash: "1".repeat(64) },
    srcvocab: { name: "/translate/models/srcvocab.enzh.spm", expectedSha256Hash: "2".repeat(64) },
    trgvocab: { name: "/translate/models/trgvocab.enzh.spm", expectedSha256Hash: "3".repeat(64) },
    config: { "gemm-precision": "int8shiftAlphaAll" },
  },
};
const kWrapper = [
  "const response = await self.fetch(new URL('./bergamot-translator-worker.wasm', self.location));",
  'self.importScripts("bergamot-translator-worker.js");',
].join("\n");

// The page's server: the packed worker files, the registry, and the model files, streamed in chunks of 10 bytes
// with the clock moving 50 ms per chunk.
interface Site {
  env: EngineEnvironment;
  requested: string[];
  blobs: Map<string, Blob>;
  revoked: string[];
  missing: Set<string>;
  withoutLength: Set<string>;
  withoutBody: Set<string>;
  clock: { now: number };
}

function site(): Site {
  const requested: string[] = [];
  const blobs = new Map<string, Blob>();
  const revoked: string[] = [];
  const missing = new Set<string>();
  const withoutLength = new Set<string>();
  const withoutBody = new Set<string>();
  const clock = { now: 0 };
  const answer = async (input: string): Promise<Response> => {
    requested.push(input);
    if (missing.has(input)) {
      const text = input.startsWith("/translate/models/") ? kMissingText : "not found";
      return new Response(text, { status: 404, headers: { "Content-Type": "text/plain; charset=utf-8" } });
    }
    if (input === "/translate/worker/translator-worker.js") return new Response(kWrapper);
    if (input === "/translate/worker/bergamot-translator-worker.js") return new Response("var glue = 1;");
    if (input === "/translate/worker/bergamot-translator-worker.wasm") return new Response(bytes(64, 9));
    if (input === "/translate/registry.json") return new Response(JSON.stringify(kRegistry));
    const file = kModelFiles[input.replace("/translate/models/", "")];
    if (!file) return new Response("not found", { status: 404 });
    if (withoutBody.has(input)) {
      return { ok: true, status: 200, headers: new Headers(), body: null, arrayBuffer: async () => file.slice().buffer } as Response;
    }
    let offset = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (offset >= file.length) return controller.close();
        clock.now += 50;
        controller.enqueue(file.slice(offset, offset + 10));
        offset += 10;
      },
    }, { highWaterMark: 0 });
    const headers: Record<string, string> = withoutLength.has(input) ? {} : { "Content-Length": String(file.length) };
    return new Response(stream, { headers });
  };
  let serial = 0;
  const env: EngineEnvironment = {
    fetch: answer,
    loadClient: () => import("./translator-client"),
    createObjectURL: (blob) => {
      const url = `blob:korvel://app/${++serial}`;
      blobs.set(url, blob);
      return url;
    },
    revokeObjectURL: (url) => void revoked.push(url),
    now: () => clock.now,
  };
  // The client reads the registry itself, with the page's own fetch.
  vi.stubGlobal("fetch", (input: string) => answer(String(input)));
  return { env, requested, blobs, revoked, missing, withoutLength, withoutBody, clock };
}

// The page's Blob under jsdom reads only through a FileReader.
const blobBytes = (blob: Blob) =>
  new Promise<Uint8Array>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.readAsArrayBuffer(blob);
  });
const blobText = async (blob: Blob) => new TextDecoder().decode(await blobBytes(blob));

const flush = () => vi.advanceTimersByTimeAsync(20);
async function settled<T>(work: Promise<T>): Promise<{ value?: T; error?: Error }> {
  const outcome = work.then(
    (value) => ({ value }),
    (error: Error) => ({ error }),
  );
  for (let i = 0; i < 50; ++i) await flush();
  return outcome;
}

// Loading the client's chunk takes real time, which fake timers never pass.
beforeAll(async () => {
  await import("./translator-client");
});
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  StubWorker.started = [];
  StubWorker.dictionary = { "Better UI": "更好的界面", "Better Lighting": "更好的光照" };
  StubWorker.silent = new Set();
});
afterEach(() => {
  resetEngineForTests();
  vi.useRealTimers();
});

describe("the worker wrapper", () => {
  it("points the binary's fetch and the glue script's import at their object URLs, in either quote style", () => {
    const cases = [
      [kWrapper, 'self.fetch("blob:w")', 'self.importScripts("blob:g")'],
      [
        'self.fetch(new URL("./bergamot-translator-worker.wasm", self.location));\nimportScripts( \'./bergamot-translator-worker.js\' );',
        'self.fetch("blob:w")',
        'importScripts("blob:g")',
      ],
    ];
    for (const [wrapper, fetchCall, importCall] of cases) {
      const pointed = pointWrapperAt(wrapper, "blob:w", "blob:g");
      expect(pointed).toContain(fetchCall);
      expect(pointed).toContain(importCall);
      expect(pointed).not.toContain("bergamot-translator-worker.");
    }
  });

  it("is packed to compile the engine from the whole fetched bytes, and refuses a wrapper it does not know", () => {
    const packed = compileFromWholeBytes("WebAssembly.instantiateStreaming(response, {...info}).then(accept);");
    expect(packed).not.toContain("instantiateStreaming");
    expect(packed).toContain("compileFromWholeBytes(response, {...info})");
    expect(packed).toContain("response.arrayBuffer().then((bytes) => WebAssembly.instantiate(bytes, imports))");
    expect(() => compileFromWholeBytes("WebAssembly.instantiate(bytes)")).toThrow(/no longer compiles/);
  });
});

describe("the offline engine's start", () => {
  it("starts the worker from object URLs of its packed files, loads the model once and translates", async () => {
    const page = site();
    resetEngineForTests(offlineEngine(page.env));
    const stages: string[] = [];
    subscribeLocalizeProgress((record) => {
      if (stages.at(-1) !== record.stage) stages.push(record.stage);
    });

    expect((await settled(translateText(" Better UI "))).value).toBe("更好的界面");
    expect(isEngineWarm()).toBe(true);
    const [worker] = StubWorker.started;
    expect(StubWorker.started).toHaveLength(1);
    // The worker gets the backing's options: no pivot language, no cache of its own, the built-in matrix routines.
    expect(worker.calls[0]).toEqual({
      name: "initialize",
      args: [{ registryUrl: "/translate/registry.json", workerUrl: worker.url, downloadTimeout: 90_000, pivotLanguage: null }],
    });
    const loaded = worker.models.get(JSON.stringify({ from: "en", to: "zh" }))!;
    expect(new Uint8Array(loaded.model as ArrayBuffer)).toEqual(kModelFiles["model.enzh.intgemm.alphas.bin"]);
    expect(new Uint8Array(loaded.shortlist as ArrayBuffer)).toEqual(kModelFiles["lex.50.50.enzh.s2t.bin"]);
    expect((loaded.vocabs as ArrayBuffer[]).map((vocab) => new Uint8Array(vocab))).toEqual([
      kModelFiles["srcvocab.enzh.spm"],
      kModelFiles["trgvocab.enzh.spm"],
    ]);
    expect(loaded.config).toEqual({ "gemm-precision": "int8shiftAlphaAll" });
    expect(worker.calls.at(-1)).toEqual({
      name: "translate",
      args: [{ models: [{ from: "en", to: "zh" }], texts: [{ text: "Better UI", html: false, qualityScores: false }] }],
    });
    expect(stages).toEqual([
      "待初始化",
      "加载翻译模块",
      "读取内置翻译引擎资源（Worker / WASM）",
      "翻译引擎资源就绪",
      "创建翻译引擎实例",
      "等待模型加载并初始化 Worker（首次约 5~30 秒）",
      "模型加载完成，正在初始化 Worker 并执行首次翻译…",
      "加载翻译模型：model.enzh.intgemm.alphas.bin",
      "加载翻译模型：lex.50.50.enzh.s2t.bin",
      "加载翻译模型：srcvocab.enzh.spm",
      "加载翻译模型：trgvocab.enzh.spm",
    ]);

    // A warm engine: the model is not read again, and the stage counts the translations.
    const reads = page.requested.length;
    expect((await settled(translateText("Better Lighting"))).value).toBe("更好的光照");
    expect(page.requested.length).toBe(reads);
    expect(getLocalizeProgress()).toMatchObject({ phase: "infer", stage: "翻译中…（已完成 1 句）" });
    expect(page.requested.filter((path) => path.startsWith("/translate/worker/"))).toHaveLength(3);

    // The page's blobs are read with the real clock.
    vi.useRealTimers();
    const wrapper = page.blobs.get(worker.url)!;
    expect(wrapper.type).toBe("text/javascript");
    const [wasmUrl, glueUrl] = [...page.blobs.keys()];
    expect(page.blobs.get(wasmUrl)!.type).toBe("application/wasm");
    expect(await blobBytes(page.blobs.get(wasmUrl)!)).toEqual(bytes(64, 9));
    expect(await blobText(page.blobs.get(glueUrl)!)).toBe("var glue = 1;");
    expect(await blobText(wrapper)).toBe(
      `const response = await self.fetch(${JSON.stringify(wasmUrl)});\nself.importScripts(${JSON.stringify(glueUrl)});`,
    );
  });

  it("reports a model file's bytes at most every 120 ms, and counts them when no length is given", async () => {
    const page = site();
    page.withoutLength.add("/translate/models/model.enzh.intgemm.alphas.bin");
    page.withoutBody.add("/translate/models/trgvocab.enzh.spm");
    resetEngineForTests(offlineEngine(page.env));
    const seen: Record<string, { at: number; loaded: number; total: number }[]> = {};
    subscribeLocalizeProgress((record: LocalizeProgress) => {
      for (const file of Object.values(record.files)) {
        const entries = (seen[file.name] ??= []);
        const last = entries.at(-1);
        if (!last || last.loaded !== file.loaded || last.total !== file.total)
          entries.push({ at: page.clock.now, loaded: file.loaded, total: file.total });
      }
    });
    expect((await settled(translateText("Better UI"))).value).toBe("更好的界面");

    // 300 bytes in 30 chunks, one every 50 ms: an entry at the start, then at most one every 120 ms, then the end.
    const model = seen["model.enzh.intgemm.alphas.bin"];
    expect(model[0]).toEqual({ at: 0, loaded: 0, total: 0 });
    expect(model.at(-1)).toEqual({ at: 1500, loaded: 300, total: 300 });
    const during = model.slice(1, -1);
    expect(during.length).toBeGreaterThanOrEqual(10);
    expect(during.length).toBeLessThanOrEqual(13);
    for (const [index, entry] of during.entries()) {
      expect(entry.total).toBe(0);
      expect(entry.at - (index === 0 ? model[0].at : during[index - 1].at)).toBeGreaterThanOrEqual(120);
    }
    const lex = seen["lex.50.50.enzh.s2t.bin"];
    expect(lex[0]).toMatchObject({ loaded: 0, total: 40 });
    expect(lex.at(-1)).toMatchObject({ loaded: 40, total: 40 });
    expect(seen["trgvocab.enzh.spm"].map(({ loaded, total }) => [loaded, total])).toEqual([
      [0, 0],
      [20, 20],
    ]);
  });

  it("fails a first translation without the model with the file, its status and the folder to put it in", async () => {
    const page = site();
    for (const name of Object.keys(kModelFiles)) page.missing.add(`/translate/models/${name}`);
    resetEngineForTests(offlineEngine(page.env));
    const expected = `模型文件 model.enzh.intgemm.alphas.bin 加载失败 HTTP 404。${kMissingText}`;

    const first = await settled(translateText("Better UI"));
    expect(first.error?.message).toBe(expected);
    // The files are read in turn: behind the failed one nothing more is asked for or reported.
    expect(page.requested.filter((path) => path.startsWith("/translate/models/"))).toEqual([
      "/translate/models/model.enzh.intgemm.alphas.bin",
    ]);
    expect(getLocalizeProgress().stage).toBe("加载翻译模型：model.enzh.intgemm.alphas.bin");
    // The very first request leaves its engine in place; the next one reads the model again, fails the same way
    // and resets the engine: its worker ends and its three object URLs are released.
    const second = await settled(translateText("Better UI"));
    expect(second.error?.message).toBe(expected);
    expect(StubWorker.started).toHaveLength(1);
    expect(getLocalizeProgress()).toMatchObject({ phase: "idle", error: `Error: ${expected}` });
    await flush();
    expect(StubWorker.started[0].terminated).toBe(true);
    expect(page.revoked.sort()).toEqual([...page.blobs.keys()].sort());
  });

  it("names the worker file that could not be read, and starts over on the next request", async () => {
    for (const [path, label] of [
      ["/translate/worker/translator-worker.js", "Worker 脚本"],
      ["/translate/worker/bergamot-translator-worker.wasm", "WASM 引擎"],
    ]) {
      const page = site();
      page.missing.add(path);
      resetEngineForTests(offlineEngine(page.env));
      const outcome = await settled(translateText("Better UI"));
      expect(outcome.error?.message).toBe(`${label} 加载失败 HTTP 404`);
      expect(getLocalizeProgress()).toMatchObject({ phase: "idle", error: `Error: ${label} 加载失败 HTTP 404` });
      expect(page.blobs.size).toBe(0);
      page.missing.clear();
      expect((await settled(translateText("Better UI"))).value).toBe("更好的界面");
    }
  });

  it("gives a first translation 150 s, covering the worker's start, and a warm one 60 s", async () => {
    const page = site();
    resetEngineForTests(offlineEngine(page.env));
    StubWorker.silent.add("initialize");
    const cold = translateText("Better UI");
    const coldOutcome = cold.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(149_000);
    expect(StubWorker.started).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await coldOutcome).toBe(
      "翻译引擎初始化超过 150 秒未响应（当前阶段：模型加载完成，正在初始化 Worker 并执行首次翻译…），已中止。",
    );

    StubWorker.silent = new Set(["Stuck Text"]);
    resetEngineForTests(offlineEngine(site().env));
    expect((await settled(translateText("Better UI"))).value).toBe("更好的界面");
    const warm = translateText("Stuck Text").catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(getLocalizeProgress().error).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await warm).toBe("翻译超过 60 秒未响应（当前阶段：翻译中…（已完成 1 句）），已中止。");
    // A warm engine that fails is reset: the next request starts a new worker.
    expect(getLocalizeProgress().phase).toBe("idle");
    expect(isEngineWarm()).toBe(false);
  });
});
