import { beforeEach, describe, expect, expectTypeOf, it, vi } from "vitest";
import { installFakeBridge } from "../test/fake-bridge";
import { kMissingBridgeText } from "../bridge";
import {
  downloadModAndImport,
  fetchCatalogPage,
  getAppSummary,
  getDesktopShellState,
  getModManagerState,
  importMod,
  inspectImportSource,
  listModProfiles,
  logModToggleEvent,
  aiChat,
  updateStorageRootDir,
} from "./commands";
import {
  emitFrontendReady,
  invoke,
  isFrontendReadyEmitted,
  listen,
  localFileAddress,
  nextCounter,
  resetClientStateForTests,
} from "./core";
import type { EventPayloads, ModRecord } from "../generated/commands";
import type { GameView, ModManagerState } from "./types";
import { pickArchive, pickArchives, pickFolder, pickFolders } from "./pickers";

beforeEach(() => resetClientStateForTests(41));

describe("frontend-ready", () => {
  it("is emitted once inside the shell, with no payload", async () => {
    const bridge = installFakeBridge();
    await emitFrontendReady();
    await emitFrontendReady();
    expect(bridge.emitted).toEqual([{ event: "desktop://frontend-ready", payload: undefined }]);
  });

  it("is not emitted outside the shell and leaves the flag unset", async () => {
    await emitFrontendReady();
    expect(isFrontendReadyEmitted()).toBe(false);
    const bridge = installFakeBridge();
    await emitFrontendReady();
    expect(bridge.emitted).toHaveLength(1);
  });
});

describe("local file address", () => {
  it("is null outside the shell for any path", () => {
    expect(localFileAddress("/home/u/a.png")).toBeNull();
    expect(localFileAddress("https://x.test/a.png")).toBeNull();
  });

  it.each([
    ["/home/u/a.png", { bust: 7 }, "http://127.0.0.1/local-file?path=%2Fhome%2Fu%2Fa.png&_=7"],
    ["/home/u/a.png", {}, "http://127.0.0.1/local-file?path=%2Fhome%2Fu%2Fa.png"],
    ["/home/u/a.png", { bust: true }, "http://127.0.0.1/local-file?path=%2Fhome%2Fu%2Fa.png&_=41"],
    ["https://cdn.test/a.png", { bust: 7 }, "https://cdn.test/a.png"],
    ["HTTP://cdn.test/a.png", {}, "HTTP://cdn.test/a.png"],
    ["DATA:Image/png;base64,AAAA", {}, "DATA:Image/png;base64,AAAA"],
    ["", { bust: 7 }, null],
  ])("inside the shell %s %j gives %s", (path, options, expected) => {
    installFakeBridge();
    expect(localFileAddress(path, options)).toBe(expected);
  });

  it("joins the nonce with a question mark when the address has no query", () => {
    const bridge = installFakeBridge();
    bridge.convertFileSrc = (path) => `korvel://local${path}`;
    expect(localFileAddress("/a b.png", { bust: 7 })).toBe("korvel://local/a b.png?_=7");
  });

  it("is null when the conversion fails", () => {
    const bridge = installFakeBridge();
    bridge.convertFileSrc = () => {
      throw new Error("outside the asset scope");
    };
    expect(localFileAddress("/etc/a.png")).toBeNull();
  });

  it("takes the counter's current value for bust true", () => {
    installFakeBridge();
    nextCounter();
    expect(localFileAddress("/a.png", { bust: true })).toMatch(/_=42$/);
  });
});

// Checked by the type check of the build; a wrong type fails it, not this run.
describe("contract types", () => {
  it("give each answer and each event payload the type the contract declares", () => {
    expectTypeOf(invoke<"get_mod_manager_state">).returns.resolves.toEqualTypeOf<ModManagerState>();
    expectTypeOf(invoke<"get_game_mods">).returns.resolves.toEqualTypeOf<GameView["mods"] & {}>();
    expectTypeOf(invoke<"hide_main_window">).returns.resolves.toBeNull();
    expectTypeOf(invoke<"get_mod_detail">).returns.resolves.toEqualTypeOf<ModRecord>();
    expectTypeOf(invoke<"get_background_media_bytes">).returns.resolves.toEqualTypeOf<ArrayBuffer>();
    expectTypeOf(invoke<"get_mod_install_modes">).returns.resolves.toEqualTypeOf<Record<string, string>>();
    expectTypeOf<EventPayloads["mod-downloaded"]>().toEqualTypeOf<{ taskId: string; gameId: string }>();
    // @ts-expect-error: an event the contract does not declare
    expectTypeOf(listen<"mod-downloaded-typo">).toBeFunction();
  });
});

describe("command arguments", () => {
  it("download_mod_and_import makes a dl- task id when none is given", async () => {
    const bridge = installFakeBridge({ download_mod_and_import: () => null });
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_123);
    await downloadModAndImport("https://x.test/f.zip", "g1");
    await downloadModAndImport("https://x.test/f.zip", "g1", { name: "n" }, "dl-given");
    expect(bridge.calls[0].args.taskId).toMatch(/^dl-1700000000123-[0-9a-z]{6}$/);
    expect(bridge.calls[0].args.metadata).toBeNull();
    expect(bridge.calls[1].args).toEqual({ url: "https://x.test/f.zip", gameId: "g1", metadata: { name: "n" }, taskId: "dl-given" });
  });

  it("fetch_catalog_page fills its defaults", async () => {
    const bridge = installFakeBridge({ fetch_catalog_page: () => ({}) });
    await fetchCatalogPage({ source: "nexus", gameDomain: "skyrim" });
    await fetchCatalogPage({ source: "nexus", gameDomain: "skyrim", sort: "name", offset: 48, forceRefresh: true });
    expect(bridge.calls.map((call) => call.args)).toEqual([
      { source: "nexus", gameDomain: "skyrim", sort: "hot", keyword: "", offset: 0, count: 24, forceRefresh: false },
      { source: "nexus", gameDomain: "skyrim", sort: "name", keyword: "", offset: 48, count: 24, forceRefresh: true },
    ]);
  });

  it("sends missing values as null, never leaving the key out", async () => {
    const bridge = installFakeBridge({ update_storage_root_dir: () => ({}), inspect_import_source: () => ({}), ai_chat: () => "s1" });
    await updateStorageRootDir();
    await inspectImportSource("/src");
    await aiChat(null, "hi", []);
    expect(bridge.calls.map((call) => call.args)).toEqual([
      { storageRootDir: null },
      { sourcePath: "/src", gameId: null },
      { sessionId: null, message: "hi", images: null },
    ]);
  });

  it("import_mod fills every option", async () => {
    const bridge = installFakeBridge({ import_mod: () => ({}) });
    await importMod("g1", "/a.zip", { name: "A" });
    expect(bridge.calls[0].args.options).toEqual({
      selectedRulePaths: [],
      name: "A",
      version: null,
      modType: null,
      source: null,
      description: null,
      image: null,
      splitGroupArchive: false,
      groupName: null,
    });
  });

  it("passes the back end's failure text through unchanged", async () => {
    installFakeBridge({ get_app_summary: () => Promise.reject("游戏名称不能为空。") });
    await expect(getAppSummary()).rejects.toBe("游戏名称不能为空。");
  });

  it("the diagnostic loggers never fail towards their caller", async () => {
    installFakeBridge();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(logModToggleEvent("flip", { a: 1 })).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("[mod-toggle] failed to write diagnostic log", "flip", { a: 1 }, expect.anything());
  });
});

describe("browser preview", () => {
  it("answers the four read operations with preview values", async () => {
    expect(await getAppSummary()).toEqual({ appName: "Korvel", appVersion: "preview", os: "browser", arch: "web", debug: true });
    expect((await getDesktopShellState()).settings.closeToTray).toBe(true);
    expect((await getModManagerState()).games).toEqual([]);
    expect(await listModProfiles("g1")).toEqual([]);
  });

  it("fails every other command with the missing-bridge error", async () => {
    await expect(importMod("g", "/a")).rejects.toThrow(kMissingBridgeText);
  });

  it("pickers alert and answer as cancelled", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    expect(await pickFolder()).toBeNull();
    expect(await pickArchives()).toEqual([]);
    expect(alert.mock.calls.map((call) => call[0])).toEqual([
      "Please use the desktop app to choose a folder.",
      "Please use the desktop app to choose MOD archives.",
    ]);
  });
});

describe("pickers inside the shell", () => {
  it.each([
    ["a single path", "/games/a", ["/games/a"]],
    ["a list", ["/a", "/b"], ["/a", "/b"]],
    ["cancel", null, []],
    ["a non-text answer", [1, 2], []],
  ])("the folders picker turns %s into a list", async (_name, answer, expected) => {
    const bridge = installFakeBridge();
    bridge.dialogAnswer = answer;
    expect(await pickFolders("选择文件夹")).toEqual(expected);
    expect(bridge.dialogCalls[0]).toEqual({ directory: true, multiple: true, title: "选择文件夹" });
  });

  it("the archive picker offers the MOD archives filter and ignores a non-text answer", async () => {
    const bridge = installFakeBridge();
    bridge.dialogAnswer = { path: "/a.zip" };
    expect(await pickArchive()).toBeNull();
    expect(bridge.dialogCalls[0].filters).toEqual([
      { name: "MOD archives", extensions: ["zip", "zipx", "rar", "7z", "tar", "tgz", "tbz", "tbz2", "txz", "gz", "bz2", "xz"] },
    ]);
    expect(Object.isFrozen(bridge.dialogCalls[0])).toBe(true);
  });
});
