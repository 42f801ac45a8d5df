import { readFileSync } from "node:fs";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { compileFromWholeBytes } from "./src/features/translate/worker-wrapper.ts";

// The offline engine's worker files go into the page as they come in its package, under /translate/worker/,
// except that the wrapper compiles the engine from whole bytes (worker-wrapper.ts). The page starts the worker
// from those files itself, so the client's own start of a worker beside it is not bundled, and neither is the
// stand-in for a worker outside a browser.
function engineWorker(): Plugin {
  const folder = new URL("./node_modules/@browsermt/bergamot-translator/worker/", import.meta.url);
  const read = (name: string) => readFileSync(new URL(name, folder));
  const kOwnWorker = "new Worker(new URL('./worker/translator-worker.js', import.meta.url))";
  const kThreads = "import(/* webpackIgnore: true */ 'node:worker_threads')";
  return {
    name: "korvel-engine-worker",
    apply: "build",
    transform(code, id) {
      if (!id.endsWith("/@browsermt/bergamot-translator/translator.js")) return null;
      if (!code.includes(kOwnWorker) || !code.includes(kThreads))
        throw new Error("the offline engine's client no longer starts its worker as the page expects: check its packing");
      return code
        .replace(kOwnWorker, "new Worker('./worker/translator-worker.js')")
        .replace(kThreads, "Promise.reject(new Error('no worker threads in a page'))");
    },
    generateBundle() {
      const emit = (name: string, source: string | Uint8Array) =>
        this.emitFile({ type: "asset", fileName: `translate/worker/${name}`, source });
      emit("translator-worker.js", compileFromWholeBytes(read("translator-worker.js").toString("utf8")));
      emit("bergamot-translator-worker.js", read("bergamot-translator-worker.js").toString("utf8"));
      emit("bergamot-translator-worker.wasm", new Uint8Array(read("bergamot-translator-worker.wasm")));
    },
  };
}

export default defineConfig({
  plugins: [react(), engineWorker()],
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "dist", emptyOutDir: true, assetsInlineLimit: 0 },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // CTest runs the page tests beside the native ones; a busy machine must not turn slow renders into failures.
    testTimeout: 20000,
  },
});
