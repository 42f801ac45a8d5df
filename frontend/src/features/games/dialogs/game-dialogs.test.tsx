import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CatalogGameEntry } from "../../../client/content-backend";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import type { LocalGame } from "../catalog/catalog";
import { kBase, newLog, renderWithRoot, stubBackend } from "../test/games-harness";
import { AddGameDialog } from "./add-game-dialog";
import { ConfigureGameDialog } from "./configure-game-dialog";
import { DisplayFilterDialog } from "./display-filter-dialog";

afterEach(() => vi.unstubAllGlobals());

const kRecords: Partial<CatalogGameEntry>[] = [
  { id: 1, display_name: "Elden Ring", mod_storage_key: "elden-ring", launch_level: 1 },
  { id: 2, display_name: "Bar Quest", launcher_hint: "Bar Quest", mod_storage_key: "Bar Quest", description: "bar" },
];

function bridgeWith(games: LocalGame[], answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeBridge({
    get_app_summary: () => ({ os: "linux" }),
    get_mod_manager_state: () => ({ games }),
    get_import_rules: () => ({}),
    ...answers,
  });
}

const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const calls = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);

// The form is built again once the game's local rules arrive; edits are made after that.
async function settled(bridge: FakeBridge) {
  await waitFor(() => expect(calls(bridge, "get_import_rules")).toHaveLength(1));
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("display filter", () => {
  it("adds the selected games that are not local and maps them to their entries", async () => {
    const bridge = bridgeWith([], {
      add_user_game: (args) => {
        const record = (args as { input: { name: string; modStorageKey: string | null; launcherHint: string } }).input;
        return { id: `id-${record.name}`, name: record.name, modStorageKey: record.modStorageKey, launcherHint: record.launcherHint };
      },
    });
    stubBackend(kRecords);
    const log = newLog();
    const onClose = vi.fn();
    renderWithRoot(<DisplayFilterDialog backendBase={kBase} onClose={onClose} onConfigure={() => {}} />, log);
    await waitFor(() => expect(screen.getByText("已选择 0 个游戏 / 共 2 个")).toBeTruthy());
    fireEvent.change(screen.getByPlaceholderText("搜索游戏..."), { target: { value: " BAR " } });
    expect(screen.getAllByRole("checkbox", { name: /./ }).filter((tile) => tile.classList.contains("game-tile"))).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText("搜索游戏..."), { target: { value: "" } });
    fireEvent.click(screen.getByLabelText("Elden Ring"));
    fireEvent.keyDown(screen.getByLabelText("Bar Quest"), { key: "Enter" });
    expect(screen.getAllByLabelText("已选择")).toHaveLength(2);
    await act(async () => fireEvent.click(screen.getByText("确认")));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(calls(bridge, "add_user_game").map((call) => call.args.input)).toEqual([
      expect.objectContaining({ name: "Elden Ring", launchLevel: 1, executableHint: "eldenring.exe", gamePath: null, coverImagePath: null, description: "" }),
      expect.objectContaining({ name: "Bar Quest", modStorageKey: "Bar Quest", description: "bar" }),
    ]);
    expect(log.perGame?.catalogLocalIds.values).toEqual({ "remote-game-1": "id-Elden Ring", "remote-game-2": "id-Bar Quest" });
    expect(log.selected).toEqual(["id-Elden Ring"]);
    expect(log.notices.at(-1)).toEqual({ message: "已加入 2 个游戏。", tone: "success", scope: "workspace" });
  });

  it("never removes a game: every entry local, or a local one deselected, adds nothing", async () => {
    const bridge = bridgeWith([
      { id: "elden-ring", name: "艾尔登法环" },
      { id: "b", name: "Bar Quest" },
    ]);
    stubBackend(kRecords);
    const log = newLog();
    renderWithRoot(<DisplayFilterDialog backendBase={kBase} onClose={() => {}} onConfigure={() => {}} />, log);
    await waitFor(() => expect(screen.getByText("已选择 2 个游戏 / 共 2 个")).toBeTruthy());
    fireEvent.click(screen.getByLabelText("Bar Quest"));
    await act(async () => fireEvent.click(screen.getByText("确认")));
    await waitFor(() => expect(log.notices.at(-1)).toEqual({ message: "游戏显示已更新。", tone: "info", scope: "workspace" }));
    expect(calls(bridge, "add_user_game")).toEqual([]);
    expect(calls(bridge, "remove_user_game")).toEqual([]);
  });

  it("stops at the first failed addition and keeps the dialog open", async () => {
    bridgeWith([], { add_user_game: () => Promise.reject("磁盘已满") });
    stubBackend(kRecords);
    const log = newLog();
    const onClose = vi.fn();
    renderWithRoot(<DisplayFilterDialog backendBase={kBase} onClose={onClose} onConfigure={() => {}} />, log);
    await waitFor(() => screen.getByLabelText("Elden Ring"));
    fireEvent.click(screen.getByText("全选"));
    await act(async () => fireEvent.click(screen.getByText("确认")));
    await waitFor(() => expect(log.notices.at(-1)?.message).toBe("添加推荐游戏“Elden Ring”失败：磁盘已满"));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("says when the backend list failed", async () => {
    bridgeWith([]);
    localStorage.setItem("korvel.backendBaseUrl", kBase);
    vi.stubGlobal("fetch", async () => new Response("down", { status: 500 }));
    renderWithRoot(<DisplayFilterDialog backendBase={kBase} onClose={() => {}} onConfigure={() => {}} />, newLog());
    await waitFor(() => expect(screen.getByText("后台游戏列表加载失败，请检查后台服务。")).toBeTruthy());
  });
});

describe("configure-game dialog", () => {
  const kLocal: LocalGame = {
    id: "elden-ring",
    name: "艾尔登法环",
    installDir: "/home/u/Elden",
    executableHint: "bin/eldenring",
    launchLevel: 2,
    modStorageKey: "elden-ring",
    coverImagePath: "/home/u/cover.png",
  };

  it("fills the form from the local game, saves it and sets its paths by the level", async () => {
    const bridge = bridgeWith([kLocal], {
      update_user_game: () => ({ id: "elden-ring", name: "艾尔登法环" }),
      save_game_paths: () => ({}),
    });
    stubBackend(kRecords, { "http://127.0.0.1/local-file": "png" });
    const log = newLog();
    renderWithRoot(<ConfigureGameDialog target={{ gameId: "elden-ring" }} backendBase={kBase} onClose={() => {}} />, log, {
      games: [kLocal],
      records: kRecords,
    });
    await settled(bridge);
    expect(input("选择游戏 EXE").value).toBe("/home/u/Elden/bin/eldenring");
    expect(input("如 game.exe（选择启动路径后自动填写，可手动修改）").value).toBe("eldenring");
    expect(input("0").value).toBe("2");
    await act(async () => fireEvent.click(screen.getByText("保存")));
    await waitFor(() => expect(calls(bridge, "save_game_paths")).toHaveLength(1));
    expect(calls(bridge, "update_user_game")[0]?.args.input).toMatchObject({
      gameId: "elden-ring",
      name: "艾尔登法环",
      launcherHint: "Elden Ring",
      launchLevel: 2,
      executableHint: "eldenring",
      defaultModPath: "",
      savesDir: "",
      coverImagePath: "/home/u/cover.png",
    });
    expect(calls(bridge, "save_game_paths")[0]?.args).toEqual({
      gameId: "elden-ring",
      gamePath: "/home/u/Elden/bin/eldenring",
      launchLevel: 2,
      executableHint: "eldenring",
      installDir: "/home/u/Elden",
      modsDir: null,
      savesDir: null,
    });
    expect(log.perGame?.catalogLocalIds.values).toEqual({ "remote-game-1": "elden-ring" });
    expect(log.notices.at(-1)?.message).toBe("游戏配置已保存：艾尔登法环");
  });

  it("finds its entry when the workspace arrives after the dialog opened", async () => {
    const bridge = bridgeWith([kLocal]);
    stubBackend(kRecords);
    renderWithRoot(<ConfigureGameDialog target={{ gameId: "elden-ring" }} backendBase={kBase} onClose={() => {}} />, newLog());
    await settled(bridge);
    expect(input("请输入中文名").value).toBe("艾尔登法环");
    expect(input("选择游戏 EXE").value).toBe("/home/u/Elden/bin/eldenring");
  });

  it("reads the stored rules afresh when opened, not an answer held from before", async () => {
    const stored = { pureBaselineRules: [{ id: "b1", relativePath: "mods", mode: "snapshot" }], pureBaselineRulesUserSet: true };
    const bridge = bridgeWith([kLocal], { get_import_rules: () => stored });
    stubBackend(kRecords);
    renderWithRoot(<ConfigureGameDialog target={{ gameId: "elden-ring" }} backendBase={kBase} onClose={() => {}} />, newLog(), {
      games: [kLocal],
      records: kRecords,
      rules: { "elden-ring": {} },
    });
    await settled(bridge);
    await waitFor(() => expect(screen.getByText("已配置 1 条目录规则。")).toBeTruthy());
    expect(screen.queryByText("已配置 0 条目录规则。")).toBeNull();
  });

  it("blocks saving while the executable name is not one", async () => {
    const bridge = bridgeWith([kLocal]);
    stubBackend(kRecords);
    renderWithRoot(<ConfigureGameDialog target={{ gameId: "elden-ring" }} backendBase={kBase} onClose={() => {}} />, newLog(), {
      games: [kLocal],
      records: kRecords,
    });
    await settled(bridge);
    const field = input("如 game.exe（选择启动路径后自动填写，可手动修改）");
    fireEvent.change(field, { target: { value: "game.exe.bak" } });
    expect(screen.getByText("运行程序必须是 `.exe` 文件名，例如 `game.exe`")).toBeTruthy();
    expect(screen.getByText("当前无法保存：运行程序必须是 .exe 文件名。")).toBeTruthy();
    expect((screen.getByText("保存") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "Game.EXE " } });
    expect((screen.getByText("保存") as HTMLButtonElement).disabled).toBe(false);
  });

  it("fills only the save location when detection finds no executable", async () => {
    const bridge = bridgeWith([kLocal], {
      detect_known_game_paths: () => ({ gamePath: null, launchLevel: null, savesDir: "/home/u/.saves/elden" }),
    });
    stubBackend(kRecords);
    renderWithRoot(<ConfigureGameDialog target={{ gameId: "elden-ring" }} backendBase={kBase} onClose={() => {}} />, newLog(), {
      games: [kLocal],
      records: kRecords,
    });
    await settled(bridge);
    await act(async () => fireEvent.click(screen.getByText("自动检测路径")));
    await waitFor(() => expect(screen.getByText("未检测到游戏路径")).toBeTruthy());
    expect(screen.getByText("已定位存档目录，但未在已登记的平台库中找到游戏启动程序。")).toBeTruthy();
    expect(input("如 %LocalAppData%\\游戏名称").value).toBe("/home/u/.saves/elden");
    expect(input("选择游戏 EXE").value).toBe("/home/u/Elden/bin/eldenring");
    expect(calls(bridge, "detect_known_game_paths")[0]?.args.input).toEqual({
      name: "艾尔登法环",
      launcherHint: "Elden Ring",
      executableHint: "eldenring",
      defaultSavePath: null,
    });
    fireEvent.click(screen.getByText("我知道了"));
    expect(screen.queryByText("未检测到游戏路径")).toBeNull();
  });

  it("shows the backend cover when the local cover cannot be fetched", async () => {
    URL.createObjectURL = () => "blob:cover";
    URL.revokeObjectURL = () => {};
    const local = { ...kLocal, coverImagePath: "/missing.png" };
    const bridge = bridgeWith([local]);
    const records = [{ ...kRecords[0], cover_image_url: `${kBase}/covers/elden.png` }];
    stubBackend(records, {
      "http://127.0.0.1/local-file": 404,
      [`${kBase}/covers/elden.png`]: "12345",
    });
    renderWithRoot(<ConfigureGameDialog target={{ gameId: "elden-ring" }} backendBase={kBase} onClose={() => {}} />, newLog(), {
      games: [local],
      records,
    });
    await settled(bridge);
    await waitFor(() => expect(screen.getByText("本地:HTTP404 网络:OK(5)")).toBeTruthy());
    expect(screen.getByAltText("游戏封面").getAttribute("src")).toBe("blob:cover");
  });
});

describe("add-game dialog", () => {
  it("adds a game with the install folder of its launch path, leaving unset keys out", async () => {
    const bridge = bridgeWith([], { add_user_game: () => ({ id: "new", name: "Foo" }) });
    const log = newLog();
    renderWithRoot(<AddGameDialog onClose={() => {}} />, log);
    fireEvent.change(input("请输入中文名"), { target: { value: " Foo " } });
    fireEvent.change(input("选择游戏 EXE"), { target: { value: "/opt/foo/bin/foo.x86_64" } });
    fireEvent.change(input("如 game.exe（选择启动路径后自动填写）"), { target: { value: "foo.x86_64" } });
    fireEvent.change(input("0"), { target: { value: "2x" } });
    await act(async () => fireEvent.click(screen.getByText("保存")));
    await waitFor(() => expect(log.notices.at(-1)?.message).toBe("已加入工作区：Foo"));
    expect(calls(bridge, "add_user_game")[0]?.args.input).toEqual({
      name: "Foo",
      gamePath: "/opt/foo/bin/foo.x86_64",
      launchLevel: 2,
      installDir: "/opt/foo",
      modsDir: null,
      savesDir: null,
      defaultSavePath: null,
      executableHint: "foo.x86_64",
      launcherHint: "Foo",
      coverImagePath: null,
      importRules: null,
    });
  });

  it.each([
    ["the back end's sentence", "游戏路径必须精确到存在的 exe 文件。", "游戏路径必须精确到存在的 exe 文件。"],
    ["the fixed text without one", "", "添加游戏失败。"],
  ])("shows %s when the back end refuses, and stays open", async (_name, refusal, shown) => {
    bridgeWith([], { add_user_game: () => Promise.reject(refusal) });
    const log = newLog();
    const closed = vi.fn();
    renderWithRoot(<AddGameDialog onClose={closed} />, log);
    fireEvent.change(input("请输入中文名"), { target: { value: "Foo" } });
    fireEvent.change(input("如 game.exe（选择启动路径后自动填写）"), { target: { value: "foo.exe" } });
    await act(async () => fireEvent.click(screen.getByText("保存")));
    await waitFor(() => expect(log.notices.at(-1)).toEqual({ message: shown, tone: "error", scope: "workspace" }));
    expect(closed).not.toHaveBeenCalled();
    expect(input("请输入中文名").value).toBe("Foo");
  });
});
