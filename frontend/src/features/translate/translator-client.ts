// The offline engine's page-side client: a chunk of its own, loaded when the page first translates.
import { BatchTranslator, TranslatorBacking, type BackingOptions } from "@browsermt/bergamot-translator";

export type ModelFileReader = (path: string, expectedHash: string | undefined, extra?: { signal?: AbortSignal }) => Promise<ArrayBuffer>;

// The library always starts its worker from the folder it was installed in; the page starts it from the object
// URL of its packed wrapper. The library constructs the worker first thing, before its first await, so the global
// constructor is swapped for exactly that one call.
class PageBacking extends TranslatorBacking {
  readonly #workerUrl: string;

  constructor(options: BackingOptions & { workerUrl: string }) {
    super(options);
    this.#workerUrl = options.workerUrl;
  }

  override loadWorker() {
    const Original = globalThis.Worker;
    const url = this.#workerUrl;
    globalThis.Worker = class extends Original {
      constructor() {
        super(url);
      }
    };
    try {
      return super.loadWorker();
    } finally {
      globalThis.Worker = Original;
    }
  }
}

export function createBacking(options: { registryUrl: string; workerUrl: string; downloadTimeout: number }, readFile: ModelFileReader) {
  const backing = new PageBacking({ ...options, pivotLanguage: null });
  backing.fetch = readFile;
  return backing;
}

// The library wraps a model file's failure in its own ("Could not fetch … for en->zh model"); the page names the
// failure that started it.
function innermost(error: unknown): unknown {
  let current = error;
  while (current instanceof Error && current.cause instanceof Error) current = current.cause;
  return current;
}

export function createTranslator(backing: TranslatorBacking) {
  const translator = new BatchTranslator({ workers: 1, batchSize: 4 }, backing);
  return {
    async translate(text: string): Promise<string> {
      try {
        const response = await translator.translate({ from: "en", to: "zh", text, html: false });
        return response.target.text;
      } catch (error) {
        throw innermost(error);
      }
    },
    delete: () => translator.delete(),
  };
}
