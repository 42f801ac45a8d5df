import { defineConfig } from "vitest/config";

// The browsing view's page scripts (src/browse/scripts of the repository) are plain browser scripts
// without a bundler; their tests load each file's text into jsdom. They live outside frontend/.
export default defineConfig({
  server: { fs: { allow: [".."] } },
  test: {
    dir: "..",
    include: ["src/browse/scripts/**/*.test.js"],
    environment: "jsdom",
    globals: true,
    restoreMocks: true,
    testTimeout: 20000,
  },
});
