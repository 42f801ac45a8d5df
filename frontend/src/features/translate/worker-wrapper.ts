// The offline engine's worker wrapper, as the build packs it and as the page starts it.

const kStreamingCompile = "WebAssembly.instantiateStreaming(response,";

// At build time: the wrapper compiles the engine from the whole fetched bytes rather than by streaming, which
// needs the binary served as "application/wasm"; whatever type a server gives it, the bytes are the same.
export function compileFromWholeBytes(wrapper: string): string {
  if (!wrapper.includes(kStreamingCompile))
    throw new Error("the engine's worker wrapper no longer compiles its module by streaming: check its packing");
  const helper =
    "function compileFromWholeBytes(response, imports) {\n" +
    "    return response.arrayBuffer().then((bytes) => WebAssembly.instantiate(bytes, imports));\n" +
    "}\n\n";
  return helper + wrapper.replaceAll(kStreamingCompile, "compileFromWholeBytes(response,");
}

// At run time: a worker started from an object URL has no folder of its own, so the wrapper's fetch of the binary
// beside it and its import of the glue script are pointed at their object URLs (either quote style).
export function pointWrapperAt(wrapper: string, wasmUrl: string, glueUrl: string): string {
  return wrapper
    .replace(/new URL\(\s*(['"])\.\/bergamot-translator-worker\.wasm\1\s*,\s*self\.location\s*\)/g, () =>
      JSON.stringify(wasmUrl),
    )
    .replace(
      /importScripts\(\s*(['"])(?:\.\/)?bergamot-translator-worker\.js\1\s*\)/g,
      () => `importScripts(${JSON.stringify(glueUrl)})`,
    );
}
