import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchCatalogGames, fetchJson, kBackendBaseUrlKey, resolveBackendBaseUrl, resolveImageUrl } from "./content-backend";
import { normaliseImportRules } from "./import-rules";

const config = { defaultBackendBaseUrl: "https://content.example.test/", resourceHubUrl: "https://hub.example.test/" };

afterEach(() => vi.unstubAllGlobals());

describe("base address", () => {
  it.each([
    ["no stored value", null, "https://content.example.test"],
    ["a stored value with spaces and slashes", "  http://127.0.0.1:9000///  ", "http://127.0.0.1:9000"],
    ["the empty text turns the backend off", "", ""],
    ["the resource hub is dropped", " https://hub.example.test// ", "https://content.example.test"],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(kBackendBaseUrlKey, stored);
    expect(resolveBackendBaseUrl(config)).toBe(expected);
  });

  it("removes a stored resource hub address", () => {
    localStorage.setItem(kBackendBaseUrlKey, "https://hub.example.test");
    resolveBackendBaseUrl(config);
    expect(localStorage.getItem(kBackendBaseUrlKey)).toBeNull();
  });

  it("has no built-in host: without configuration the backend is off", () => {
    expect(resolveBackendBaseUrl({ defaultBackendBaseUrl: "", resourceHubUrl: "" })).toBe("");
  });
});

describe("image addresses", () => {
  it.each([
    [undefined, null],
    [null, null],
    ["", ""],
    ["covers/a.jpg", "http://b.test/covers/a.jpg"],
    ["/covers/a.jpg", "http://b.test/covers/a.jpg"],
    ["HTTPS://cdn.test/a.jpg", "HTTPS://cdn.test/a.jpg"],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    ["blob:http://x/1", "blob:http://x/1"],
  ])("%s becomes %s", (value, expected) => {
    expect(resolveImageUrl("http://b.test", value as string | null | undefined)).toBe(expected);
  });
});

describe("fetch", () => {
  it("fails a 404 with an empty body with its status", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 404 })));
    await expect(fetchJson("http://b.test", "/api/v1/games?status=show")).rejects.toThrow("Request failed: 404");
  });

  it("fails with the body text of an error answer, and sends the JSON content type", async () => {
    const fetchMock = vi.fn(async () => new Response("backend down", { status: 503 }));
    vi.stubGlobal("fetch", fetchMock);
    await expect(fetchJson("http://b.test", "/x")).rejects.toThrow("backend down");
    expect(fetchMock).toHaveBeenCalledWith("http://b.test/x", expect.objectContaining({
      method: "GET",
      headers: { "Content-Type": "application/json" },
    }));
  });

  it("fails an answer that is not JSON", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("<html>", { status: 200 })));
    await expect(fetchJson("http://b.test", "/x")).rejects.toThrow();
  });

  it("resolves covers and normalises rules of catalogue games", async () => {
    const games = [{ id: 3, display_name: "Bar Quest", cover_image_url: "c.jpg", import_rules: { extension_rules: [{ extension: ".pak" }] } }];
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(games), { status: 200 })));
    const [game] = await fetchCatalogGames("http://b.test");
    expect(game.cover_image_url).toBe("http://b.test/c.jpg");
    expect(game.import_rules?.extensionRules).toEqual([{ id: "ext-1", extension: ".pak", targetDir: "", pathType: "relative" }]);
  });
});

describe("import rules", () => {
  it("is null without an object", () => {
    expect(normaliseImportRules(undefined)).toBeNull();
    expect(normaliseImportRules([1])).toBeNull();
  });

  it("takes camel-case lists unchanged and converts snake-case ones", () => {
    const rules = normaliseImportRules({
      folderRules: [{ id: "keep", folderName: "x" }],
      single_mod_archive_rules: [{}, { id: "s", pattern: "*.zip" }],
      pure_baseline_rules: [{ relative_path: "bin" }],
      pak_sequence_rules: [{ any: 1 }],
      extensionRules: "not a list",
      paradox: { enabled: true, gameKey: 7 },
      folderRulesUserSet: true,
      extensionRulesUserSet: "true",
    });
    expect(rules).toEqual({
      extensionRules: [],
      folderRules: [{ id: "keep", folderName: "x" }],
      singleModArchiveRules: [
        { id: "single-mod-1", pattern: "" },
        { id: "s", pattern: "*.zip" },
      ],
      pureBaselineRules: [{ id: "pure-baseline-1", relativePath: "bin", mode: "snapshot" }],
      pakSequenceRules: [{ any: 1 }],
      paradox: { enabled: true, gameKey: "7" },
      extensionRulesUserSet: false,
      folderRulesUserSet: true,
      singleModArchiveRulesUserSet: false,
      pureBaselineRulesUserSet: false,
      pakSequenceUserSet: false,
    });
  });

  it.each([{ enabled: false, gameKey: "eu4" }, { enabled: true, gameKey: "" }, { enabled: true }, "eu4"])(
    "paradox %j is null",
    (paradox) => expect(normaliseImportRules({ paradox })?.paradox).toBeNull(),
  );
});
