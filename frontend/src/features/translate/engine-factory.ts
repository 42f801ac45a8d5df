// How the page starts its offline engine: the engine client chunk, the worker's three packed files turned into
// object URLs (the worker starts from those), and the model files read with their progress into the record.
import type { EngineBackend, EngineFactory, EngineReporter } from "./offline-engine";
import { pointWrapperAt } from "./worker-wrapper";

export const kWorkerWrapperPath = "/translate/worker/translator-worker.js";
export const kWorkerGluePath = "/translate/worker/bergamot-translator-worker.js";
export const kWorkerWasmPath = "/translate/worker/bergamot-translator-worker.wasm";
export const kRegistryPath = "/translate/registry.json";

const kAssetLimitMs = 30_000;
const kModelLimitMs = 90_000;
const kProgressEveryMs = 120;
const kScriptType = "text/javascript";

// What the engine start reaches outside the page's own code; tests hand in stand-ins.
export interface EngineEnvironment {
  fetch: (input: string, init?: RequestInit) => Promise<Response>;
  loadClient: () => Promise<typeof import("./translator-client")>;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  // A monotonic clock in milliseconds.
  now: () => number;
}

export const browserEnvironment: EngineEnvironment = {
  fetch: (input, init) => fetch(input, init),
  loadClient: () => import("./translator-client"),
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
  now: () => performance.now(),
};

// A missing model file is answered with a plain text that names the folder it belongs in; the page shows it after
// its own failure text.
async function failureHint(response: Response): Promise<string> {
  if (!(response.headers.get("Content-Type") ?? "").startsWith("text/plain")) return "";
  const text = (await response.text().catch(() => "")).trim();
  return text && text.length <= 1000 ? `。${text}` : "";
}

function joined(chunks: Uint8Array[], size: number): ArrayBuffer {
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes.buffer;
}

async function readModelFile(env: EngineEnvironment, report: EngineReporter, path: string, signal?: AbortSignal) {
  const file = path.split("/").pop() ?? path;
  report.stage("download", `加载翻译模型：${file}`, `下载模型文件 ${file}`);
  const controller = new AbortController();
  const abort = () => controller.abort();
  const timer = setTimeout(abort, kModelLimitMs);
  signal?.addEventListener("abort", abort);
  try {
    const response = await env.fetch(path, { credentials: "omit", signal: controller.signal });
    if (!response.ok) throw new Error(`模型文件 ${file} 加载失败 HTTP ${response.status}${await failureHint(response)}`);
    const header = Number(response.headers.get("Content-Length") ?? "") || 0;
    report.file(file, 0, header);
    if (!response.body) {
      const whole = await response.arrayBuffer();
      report.file(file, whole.byteLength, whole.byteLength);
      return whole;
    }
    const reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let count = 0;
    let reported = env.now();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      count += value.byteLength;
      if (env.now() - reported >= kProgressEveryMs) {
        reported = env.now();
        report.file(file, count, header);
      }
    }
    report.file(file, count, header || count);
    return joined(chunks, count);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", abort);
  }
}

// The client asks for the model's files all at once; they are read one after another, in the registry's order,
// so that the first failure is always the same file's. A read queued behind a failed one fails with that failure
// without starting, so nothing reports a read after the run has failed.
function readInTurn(read: (path: string, signal?: AbortSignal) => Promise<ArrayBuffer>) {
  let tail: Promise<void> = Promise.resolve();
  let waiting = 0;
  let failure: { error: unknown } | null = null;
  return (path: string, _expectedHash: string | undefined, extra?: { signal?: AbortSignal }) => {
    waiting += 1;
    const run = tail.then(() => {
      if (failure) throw failure.error;
      return read(path, extra?.signal);
    });
    tail = run
      .then(
        () => {},
        (error: unknown) => {
          failure ??= { error };
        },
      )
      .finally(() => {
        waiting -= 1;
        if (waiting === 0) failure = null;
      });
    return run;
  };
}

export function offlineEngine(env: EngineEnvironment = browserEnvironment): EngineFactory {
  return async (report): Promise<EngineBackend> => {
    const client = await env.loadClient();
    report.stage("engine", "读取内置翻译引擎资源（Worker / WASM）", "加载 Worker 脚本");
    const asset = <T>(path: string, label: string, body: (response: Response) => Promise<T>) =>
      report.limit(
        env.fetch(path).then((response) => {
          if (!response.ok) throw new Error(`${label} 加载失败 HTTP ${response.status}`);
          return body(response);
        }),
        kAssetLimitMs,
        label,
      );
    const [wrapper, glue, wasm] = await Promise.all([
      asset(kWorkerWrapperPath, "Worker 脚本", (response) => response.text()),
      asset(kWorkerGluePath, "WASM 胶水脚本", (response) => response.text()),
      asset(kWorkerWasmPath, "WASM 引擎", (response) => response.arrayBuffer()),
    ]);
    report.diagnostics("Worker 资源读取完成");

    const urls: string[] = [];
    const release = () => urls.splice(0).forEach((url) => env.revokeObjectURL(url));
    try {
      const made = (content: BlobPart, type: string) => {
        const url = env.createObjectURL(new Blob([content], { type }));
        urls.push(url);
        return url;
      };
      const wasmUrl = made(wasm, "application/wasm");
      const glueUrl = made(glue, kScriptType);
      const workerUrl = made(pointWrapperAt(wrapper, wasmUrl, glueUrl), kScriptType);
      report.stage("engine", "翻译引擎资源就绪", "Worker Blob URL 已就绪");

      const readFile = readInTurn((path, signal) => readModelFile(env, report, path, signal));
      const backing = client.createBacking({ registryUrl: kRegistryPath, workerUrl, downloadTimeout: kModelLimitMs }, readFile);
      report.stage("engine", "创建翻译引擎实例");
      const translator = client.createTranslator(backing);
      report.stage("engine", "等待模型加载并初始化 Worker（首次约 5~30 秒）", "创建 BatchTranslator");
      return {
        translate: (text) => translator.translate(text),
        async delete() {
          try {
            await translator.delete();
          } finally {
            release();
          }
        },
      };
    } catch (error) {
      release();
      throw error;
    }
  };
}
