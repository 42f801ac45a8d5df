// The parts of the offline engine's page-side client that the page uses.
declare module "@browsermt/bergamot-translator" {
  export interface BackingOptions {
    registryUrl?: string;
    workerUrl?: string;
    pivotLanguage?: string | null;
    downloadTimeout?: number;
    cacheSize?: number;
    useNativeIntGemm?: boolean;
    onerror?: (error: Error) => void;
  }

  export class TranslatorBacking {
    constructor(options?: BackingOptions);
    options: BackingOptions;
    loadWorker(): Promise<{ worker: Worker; exports: unknown }>;
    fetch(url: string, checksum?: string, extra?: { signal?: AbortSignal }): Promise<ArrayBuffer>;
  }

  export interface TranslationRequest {
    from: string;
    to: string;
    text: string;
    html?: boolean;
    priority?: number;
  }

  export class BatchTranslator {
    constructor(options: { workers?: number; batchSize?: number; onerror?: (error: Error) => void }, backing?: TranslatorBacking);
    translate(request: TranslationRequest): Promise<{ target: { text: string } }>;
    delete(): Promise<void>;
  }
}
