// The mod actions against the mock bridge: confirmations, checks, the commands they send and the notices they end in.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { GameView, ModRecord } from "../../../client/types";
import { RootActionsContext, type AskRequest, type RootActions } from "../../../lib/root-actions";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { placeRowMenu } from "./mod-row-menu";
import { parseMovePosition } from "../order/load-order";
import { useModActions, type ModActionsInput } from "./use-mod-actions";
import { fakeRootActions } from "../../../test/root-actions";

const game = (over: Partial<GameView> = {}): GameView => ({
  id: "g1",
  name: "Foo",
  installDir: "/games/foo",
  executableHint: "foo.exe",
  modsDir: "/games/foo/mods",
  ...over,
});

const mod = (fileName: string, over: Partial<ModRecord> = {}): ModRecord => ({
  id: `id-${fileName}`,
  fileName,
  name: fileName,
  path: `/store/${fileName}`,
  enabled: false,
  installedFilesCount: 0,
  groupId: null,
  modType: null,
  ...over,
});

let asked: AskRequest[] = [];
let notices: [string, string | undefined, string | undefined][] = [];
let root: RootActions;
let bridge: FakeBridge;

function makeRoot(): RootActions {
  return fakeRootActions({
    notify: (message, tone, scope) => void notices.push([message, tone, scope]),
    ask: (request) => void asked.push(request),
    fullRefresh: vi.fn(async () => {}),
    selectGame: vi.fn(),
    navigate: vi.fn(),
    openPath: vi.fn(async () => {}),
    openExternal: vi.fn(async () => {}),
    openInBrowsingView: vi.fn(async () => {}),
    openDialog: vi.fn(),
    renewImageNonce: vi.fn(),
    perGame: {} as RootActions["perGame"],
  });
}

const baseAnswers = () => ({
  get_app_summary: () => ({ appName: "k", appVersion: "1", os: "linux", arch: "x64", debug: false }),
  get_mod_install_modes: () => ({}),
  analyze_game_mods: () => ({ entries: [], conflicts: [] }),
  get_persisted_conflicts: () => [],
});

beforeEach(() => {
  asked = [];
  notices = [];
  root = makeRoot();
  bridge = installFakeBridge(baseAnswers());
});

type HarnessProps = Partial<ModActionsInput> & { game: GameView | null; mods: ModRecord[]; initialSelected?: string[] };

function Harness({ initialSelected = [], pickedId: firstPick = null, ...props }: HarnessProps) {
  const [selected, setSelected] = useState(() => new Set(initialSelected));
  const [pickedId, setPickedId] = useState<string | null>(firstPick);
  const actions = useModActions({ ...props, selected, onSelectedChange: setSelected, pickedId, pick: setPickedId });
  return (
    <>
      <span data-testid="picked">{pickedId ?? ""}</span>
      <span data-testid="locked">{String(actions.controlsLocked)}</span>
      {props.mods.map((m) => (
        <div key={m.fileName} data-testid={`row-${m.fileName}`} onContextMenu={() => actions.openRowMenu(m, 20, 20)}>
          {actions.renderRowMenu(m)}
        </div>
      ))}
      {actions.selectionBar}
      {actions.actionRow}
      {actions.rowMenu}
      {actions.dialogs}
    </>
  );
}

function show(props: HarnessProps) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const view = render(
    <QueryClientProvider client={client}>
      <RootActionsContext.Provider value={root}>
        <Harness {...props} />
      </RootActionsContext.Provider>
    </QueryClientProvider>,
  );
  return { client, ...view };
}

const menuItem = (label: string) => screen.getByRole("menuitem", { name: label }) as HTMLButtonElement;
const openMenu = (fileName: string) => fireEvent.contextMenu(screen.getByTestId(`row-${fileName}`));
const button = (label: string) => screen.getByText(label).closest("button") as HTMLButtonElement;
const callsOf = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

async function confirmLast() {
  await act(async () => {
    await asked[asked.length - 1]!.action();
  });
}

describe("row menu", () => {
  it.each([
    ["below the pointer", { x: 100, y: 100 }, { left: 100, top: 104 }],
    ["pulled in from the right edge", { x: 990, y: 100 }, { left: 1000 - 196 - 8, top: 104 }],
    ["above the pointer near the bottom", { x: 100, y: 700 }, { left: 100, top: 700 - 260 - 4 }],
    ["held inside when there is no room either way", { x: 2, y: 200 }, { left: 8, top: 204 }],
  ])("is placed %s", (_, pointer, place) => {
    expect(placeRowMenu(pointer, { width: 196, height: 260 }, { width: 1000, height: 760 })).toEqual(place);
  });

  it("keeps a menu taller than the room below and above at the top margin", () => {
    expect(placeRowMenu({ x: 10, y: 150 }, { width: 196, height: 290 }, { width: 800, height: 300 })).toEqual({ left: 10, top: 8 });
    expect(placeRowMenu({ x: 10, y: 150 }, { width: 196, height: 280 }, { width: 800, height: 300 })).toEqual({ left: 10, top: 12 });
  });

  it("opens on the context menu, picks the mod, and runs the openers", () => {
    show({ game: game({ installDir: "", detectedInstallDirs: ["", "/found/foo"] }), mods: [mod("a.zip")] });
    openMenu("a.zip");
    expect(screen.getByTestId("picked").textContent).toBe("id-a.zip");
    fireEvent.click(menuItem("打开MOD目录"));
    expect(screen.queryByRole("menu")).toBeNull();
    openMenu("a.zip");
    fireEvent.click(menuItem("打开游戏目录"));
    expect(vi.mocked(root.openPath).mock.calls).toEqual([["/store/a.zip"], ["/found/foo"]]);
  });

  it("marks the install mode set once the modes reload, and removes the mark with its reset", async () => {
    let modes: Record<string, string> = {};
    bridge.answers.set("get_mod_install_modes", () => modes);
    bridge.answers.set("set_mod_install_mode", (args) => {
      const key = `g1|${String(args.modId).replace(/\.disabled$/, "")}`;
      if (args.mode) modes = { [key]: String(args.mode) };
      else modes = {};
      return args.mode ?? null;
    });
    const { client } = show({ game: game(), mods: [mod("a.zip.disabled")] });
    await waitFor(() => expect(client.getQueryData(["desktop", "mod-install-modes"])).toEqual({}));
    openMenu("a.zip.disabled");
    expect(screen.queryByRole("menuitem", { name: "恢复默认安装方式" })).toBeNull();
    fireEvent.click(menuItem("复制"));
    await waitFor(() => expect(notices.at(-1)?.[0]).toBe("已设为复制：下次启用/重装这个 MOD 时生效。"));
    openMenu("a.zip.disabled");
    await waitFor(() => expect(screen.getByRole("menuitem", { name: "复制（当前）" })).toBeTruthy());
    expect(menuItem("复制（当前）").title).toContain("多占一份空间");
    fireEvent.click(menuItem("恢复默认安装方式"));
    await waitFor(() => expect(notices.at(-1)?.[0]).toBe("已恢复默认：这个 MOD 回到管理器原有的安装方式。"));
    openMenu("a.zip.disabled");
    await waitFor(() => expect(screen.getByRole("menuitem", { name: "复制" })).toBeTruthy());
    expect(screen.queryByRole("menuitem", { name: "恢复默认安装方式" })).toBeNull();
    expect(callsOf("set_mod_install_mode")).toEqual([
      { gameId: "g1", modId: "a.zip.disabled", mode: "copy" },
      { gameId: "g1", modId: "a.zip.disabled", mode: null },
    ]);
  });

  it("shows the back end's sentence when an install mode cannot be saved", async () => {
    bridge.answers.set("set_mod_install_mode", () => {
      throw "跨盘无法硬链接。";
    });
    show({ game: game(), mods: [mod("a.zip")] });
    openMenu("a.zip");
    fireEvent.click(menuItem("硬链接"));
    await waitFor(() => expect(notices.at(-1)).toEqual(["跨盘无法硬链接。", "error", "mod"]));
  });

  it("offers the move form only outside a series and refuses 0, 1.5 and count + 1", () => {
    const moveToPosition = vi.fn();
    show({ game: game(), mods: [mod("a.zip"), mod("b.zip"), mod("s1.zip", { groupId: "s" })], moveToPosition });
    openMenu("s1.zip");
    expect(screen.queryByRole("menuitem", { name: "移动排序至…" })).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    openMenu("a.zip");
    fireEvent.click(menuItem("移动排序至…"));
    const field = screen.getByPlaceholderText("1 - 3");
    expect(screen.getByText("1 为最前，最大值为最后一位。")).toBeTruthy();
    for (const value of ["0", "1.5", "4"]) {
      fireEvent.change(field, { target: { value } });
      fireEvent.keyDown(field, { key: "Enter" });
      expect(screen.getByText("请输入 1 到 3 的整数。")).toBeTruthy();
      expect(screen.getByRole("menu")).toBeTruthy();
    }
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(screen.queryByPlaceholderText("1 - 3")).toBeNull();
    fireEvent.click(menuItem("移动排序至…"));
    fireEvent.change(screen.getByPlaceholderText("1 - 3"), { target: { value: "1.5" } });
    fireEvent.click(screen.getByText("确定"));
    expect(screen.getByText("请输入 1 到 3 的整数。")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("1 - 3"), { target: { value: "3" } });
    expect(screen.queryByText("请输入 1 到 3 的整数。")).toBeNull();
    fireEvent.keyDown(screen.getByPlaceholderText("1 - 3"), { key: "Enter" });
    expect(moveToPosition).toHaveBeenCalledWith("a.zip", 3);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["1", 5, 1],
    ["5", 5, 5],
    [" 2 ", 5, 2],
    ["0", 5, null],
    ["1.5", 5, null],
    ["6", 5, null],
    ["-1", 5, null],
    ["", 5, null],
    ["1e1", 20, null],
  ])("reads the place %j of %i mods as %j", (text, max, expected) => {
    expect(parseMovePosition(text, max)).toBe(expected);
  });
});

describe("deleting one mod", () => {
  it.each([
    [
      "a disabled mod without installed files",
      mod("a.zip"),
      "删除当前模组",
      "将永久删除 a.zip（当前未启用，无需先卸载）。\n\n这个操作不可撤销。",
      "确认删除",
    ],
    [
      "an enabled mod",
      mod("a.zip", { enabled: true }),
      "卸载并删除当前模组",
      "执行后会自动按以下顺序处理：\n1. 从游戏目录卸载已注入的文件（有备份则还原）\n2. 删除 MOD 源文件本身\n\n这个操作不可撤销。",
      "卸载并删除",
    ],
    ["a disabled mod with installed files", mod("a.zip", { installedFilesCount: 2 }), "卸载并删除当前模组", undefined, "卸载并删除"],
  ])("asks for %s", (_, target, title, description, confirmLabel) => {
    show({ game: game(), mods: [target] });
    openMenu("a.zip");
    fireEvent.click(menuItem("删除此MOD"));
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ title, confirmLabel, danger: true });
    if (description) expect(asked[0]!.description).toBe(description);
    expect(callsOf("delete_mod")).toEqual([]);
  });

  it("lets go of the picked mod first, then deletes, renews the pictures and refreshes", async () => {
    bridge.answers.set("delete_mod", () => ({ message: "模组已删除。", path: "/x" }));
    show({ game: game(), mods: [mod("a.zip")], pickedId: "id-a.zip" });
    openMenu("a.zip");
    fireEvent.click(menuItem("删除此MOD"));
    await confirmLast();
    expect(screen.getByTestId("picked").textContent).toBe("");
    expect(callsOf("delete_mod")).toEqual([{ gameId: "g1", fileName: "a.zip" }]);
    expect(root.renewImageNonce).toHaveBeenCalledTimes(1);
    expect(root.fullRefresh).toHaveBeenCalledTimes(1);
    expect(notices.at(-1)).toEqual(["模组已删除。", "success", "mod"]);
  });

  it("keeps a pick made while the delete ran", async () => {
    let finish: (value: unknown) => void = () => {};
    bridge.answers.set("delete_mod", () => new Promise((resolve) => (finish = resolve)));
    show({ game: game(), mods: [mod("a.zip"), mod("b.zip")] });
    openMenu("a.zip");
    fireEvent.click(menuItem("删除此MOD"));
    let running: Promise<void> | void = undefined;
    act(() => {
      running = asked[0]!.action();
    });
    await waitFor(() => expect(callsOf("delete_mod")).toHaveLength(1));
    openMenu("b.zip");
    fireEvent.keyDown(window, { key: "Escape" });
    await act(async () => {
      finish({ message: "模组已删除。" });
      await running;
    });
    expect(screen.getByTestId("picked").textContent).toBe("id-b.zip");
  });

  it.each([
    ["the back end's sentence", "MOD 文件被占用。", "MOD 文件被占用。"],
    ["the fixed text for an empty failure", "", "删除模组失败。"],
  ])("shows %s when the delete fails", async (_, thrown, shown) => {
    bridge.answers.set("delete_mod", () => {
      throw thrown;
    });
    show({ game: game(), mods: [mod("a.zip")] });
    openMenu("a.zip");
    fireEvent.click(menuItem("删除此MOD"));
    await confirmLast();
    expect(notices.at(-1)).toEqual([shown, "error", "mod"]);
    expect(root.fullRefresh).not.toHaveBeenCalled();
  });
});

describe("selection bar", () => {
  const five = [
    mod("a.zip", { enabled: true }),
    mod("b.zip", { enabled: true }),
    mod("c.zip"),
    mod("d.zip"),
    mod("e.zip"),
    mod("f.zip"),
  ];
  const selectedFive = ["a.zip", "b.zip", "c.zip", "d.zip", "e.zip"];

  it("asks with the numbers of selected and installed mods", () => {
    show({ game: game(), mods: five, initialSelected: selectedFive });
    expect(screen.getByText("已选择 5 个 MOD")).toBeTruthy();
    fireEvent.click(button("批量删除"));
    expect(asked[0]).toMatchObject({ title: "批量卸载并删除模组", confirmLabel: "卸载并批量删除", danger: true });
    expect(asked[0]!.description).toBe(
      "已选中 5 个模组，其中 2 个当前已注入到游戏目录。\n\n执行后会先逐个卸载已注入的文件（有备份则还原），再删除模组源文件。\n\n这个操作不可撤销。",
    );
  });

  it.each([
    ["delete", "批量删除", ["c.zip", "d.zip"], "批量删除模组", "将永久删除已选中的 2 个模组（均未启用，无需卸载）。\n\n这个操作不可撤销。", "确认批量删除", true],
    ["disable", "批量禁用", ["a.zip"], "批量禁用模组", "将对已选中的 1 个模组执行禁用操作。", "确认批量禁用", false],
    ["enable", "批量启用", ["c.zip"], "批量启用模组", "将对已选中的 1 个模组执行启用操作。", "确认批量启用", false],
  ])("asks for %s", (_, label, selected, title, description, confirmLabel, danger) => {
    show({ game: game(), mods: five, initialSelected: selected });
    fireEvent.click(button(label));
    expect(asked[0]).toEqual(expect.objectContaining({ title, description, confirmLabel, danger }));
  });

  it("counts only selected names still in the list, and hides itself when none is", () => {
    const view = show({ game: game(), mods: five, initialSelected: ["a.zip", "gone.zip", "c.zip"] });
    expect(screen.getByText("已选择 2 个 MOD")).toBeTruthy();
    view.unmount();
    show({ game: game(), mods: five, initialSelected: ["gone.zip"] });
    expect(screen.queryByText(/已选择/)).toBeNull();
  });

  it("keeps 批量启用 off for a game that cannot be started, while 批量禁用 works", () => {
    show({ game: game({ executableHint: "  " }), mods: five, initialSelected: ["a.zip"] });
    expect(button("批量启用").disabled).toBe(true);
    expect(button("批量启用").title).toBe("请先配置游戏启动路径");
    expect(button("批量禁用").disabled).toBe(false);
  });

  it("locks the controls while a batch runs, then clears the selection and fixes the order", async () => {
    let finish: (value: unknown) => void = () => {};
    bridge.answers.set("batch_update_mods", () => new Promise((resolve) => (finish = resolve)));
    const fixDisplayOrder = vi.fn();
    show({ game: game(), mods: five, initialSelected: ["a.zip", "b.zip"], fixDisplayOrder });
    fireEvent.click(button("批量禁用"));
    let running: Promise<void> | void = undefined;
    act(() => {
      running = asked[0]!.action();
    });
    await waitFor(() => expect(screen.getByText("禁用中...")).toBeTruthy());
    expect(screen.getByTestId("locked").textContent).toBe("true");
    expect(button("批量启用").disabled).toBe(true);
    openMenu("c.zip");
    expect(menuItem("启动MOD").disabled).toBe(true);
    expect(menuItem("翻译此MOD").disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    await act(async () => {
      finish({ message: "已批量禁用 2 个模组。" });
      await running;
    });
    expect(callsOf("batch_update_mods")).toEqual([{ gameId: "g1", fileNames: ["a.zip", "b.zip"], action: "disable" }]);
    expect(screen.queryByText(/已选择/)).toBeNull();
    expect(fixDisplayOrder).toHaveBeenCalledTimes(1);
    expect(root.renewImageNonce).not.toHaveBeenCalled();
    expect(notices.at(-1)).toEqual(["已批量禁用 2 个模组。", "success", "mod"]);
    expect(screen.getByTestId("locked").textContent).toBe("false");
  });

  it("shows only the fixed text for a failed batch and keeps the selection", async () => {
    bridge.answers.set("batch_update_mods", () => {
      throw "某个模组失败了。";
    });
    show({ game: game(), mods: five, initialSelected: ["c.zip"] });
    fireEvent.click(button("批量删除"));
    await confirmLast();
    expect(notices.at(-1)).toEqual(["批量操作失败。", "error", "mod"]);
    expect(screen.getByText("已选择 1 个 MOD")).toBeTruthy();
  });

  it("changes the type of the selected mods, sending null for a blank type", async () => {
    bridge.answers.set("batch_update_mod_type", () => ({ message: "已将 2 个模组的类型修改为「未分类」。" }));
    show({ game: game(), mods: [mod("a.zip", { modType: "画质" }), mod("b.zip")], initialSelected: ["a.zip", "b.zip"] });
    fireEvent.click(button("批量改类型"));
    expect(screen.getByText("画质")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("例如 前置 / 玩法 / 画质；留空表示未分类"), { target: { value: "  " } });
    fireEvent.click(button("确认修改"));
    await waitFor(() => expect(notices.at(-1)).toEqual(["已将 2 个模组的类型修改为「未分类」。", "success", "mod"]));
    expect(callsOf("batch_update_mod_type")).toEqual([{ gameId: "g1", fileNames: ["a.zip", "b.zip"], modType: null }]);
    expect(screen.queryByText("批量修改类型")).toBeNull();
  });
});

describe("editing a mod's information", () => {
  it("sends the form's values with no source and no update archive, then selects the answered game", async () => {
    bridge.answers.set("update_mod_info", () => ({ id: "g1", name: "Foo" }));
    const { client } = show({ game: game(), mods: [mod("a.zip", { name: "Alpha", installTargetDir: "/Mods/x64" })] });
    const detail = ["desktop", "mod-detail", "g1", "a.zip"];
    client.setQueryData(detail, mod("a.zip", { description: "旧的完整描述" }));
    openMenu("a.zip");
    fireEvent.click(menuItem("修改MOD信息"));
    await waitFor(() => expect(screen.getByTestId("install-place").textContent).toBe("游戏根目录/Mods/x64"));
    fireEvent.change(screen.getByPlaceholderText("MOD 名称"), { target: { value: " Beta " } });
    fireEvent.click(button("保存"));
    await waitFor(() => expect(notices.at(-1)).toEqual(["MOD 信息已保存。", "success", "mod"]));
    expect(callsOf("update_mod_info")).toEqual([
      {
        input: {
          gameId: "g1",
          fileName: "a.zip",
          name: "Beta",
          version: "",
          modType: "",
          source: null,
          description: "",
          image: null,
          updateArchivePath: null,
        },
      },
    ]);
    expect(root.selectGame).toHaveBeenCalledWith("g1");
    // The panel's full record would otherwise keep the old description for its 30 s.
    expect(client.getQueryState(detail)?.isInvalidated).toBe(true);
    expect(root.fullRefresh).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("修改MOD信息")).toBeNull();
  });

  it("keeps the form open with the fixed text when saving fails", async () => {
    bridge.answers.set("update_mod_info", () => {
      throw "写入失败";
    });
    show({ game: game(), mods: [mod("a.zip", { name: "Alpha" })] });
    openMenu("a.zip");
    fireEvent.click(menuItem("修改MOD信息"));
    fireEvent.click(button("保存"));
    await waitFor(() => expect(notices.at(-1)).toEqual(["保存 MOD 信息失败。", "error", "mod"]));
    expect(screen.getByText("修改MOD信息")).toBeTruthy();
  });
});

describe("restoring the game environment", () => {
  it.each([
    ["no game", null, [], "请先选择一个游戏。"],
    ["no mods folder", game({ modsDir: "" }), [mod("a.zip")], "当前游戏还没有配置 MOD 目录，无法还原环境。"],
    ["no mods", game(), [], "当前游戏还没有 MOD，无需还原环境。"],
    ["only disabled mods without installed files", game(), [mod("a.zip"), mod("b.zip")], "当前没有已启用或已安装记录的 MOD，无需还原环境。"],
  ])("says so and calls nothing for %s", (_, target, mods, message) => {
    show({ game: target, mods });
    fireEvent.click(button("卸载所有MOD"));
    expect(notices).toEqual([[message, "info", "mod"]]);
    expect(asked).toEqual([]);
    expect(callsOf("restore_game_environment")).toEqual([]);
  });

  it("asks with the number of installed mods and restores", async () => {
    bridge.answers.set("restore_game_environment", () => ({ message: "已还原 2 个 MOD。" }));
    const fixDisplayOrder = vi.fn();
    show({ game: game(), mods: [mod("a.zip", { enabled: true }), mod("b.zip", { installedFilesCount: 1 }), mod("c.zip")], fixDisplayOrder });
    fireEvent.click(button("卸载所有MOD"));
    expect(asked[0]).toMatchObject({
      title: "还原游戏环境",
      description: "将卸载当前游戏已启用或有安装记录的 2 个 MOD，并恢复启用时备份过的原始文件。请先关闭游戏。",
      confirmLabel: "确认还原",
      danger: true,
    });
    await confirmLast();
    expect(callsOf("restore_game_environment")).toEqual([{ gameId: "g1" }]);
    expect(fixDisplayOrder).toHaveBeenCalled();
    expect(notices.at(-1)).toEqual(["已还原 2 个 MOD。", "success", "mod"]);
  });
});

describe("conflict check", () => {
  const conflict = (n: number) => ({ owners: [`a${n}`, `b${n}`], enabledOwners: [] });

  it("reports the conflicts of the fresh analysis and opens the conflicts view", async () => {
    bridge.answers.set("analyze_game_mods", () => ({ entries: [], conflicts: [conflict(1), conflict(2), conflict(3)] }));
    bridge.answers.set("get_game_mods_deep", () => [mod("a.zip"), mod("new.zip")]);
    const openConflictsView = vi.fn();
    const { client } = show({ game: game(), mods: [mod("a.zip")], openConflictsView });
    fireEvent.click(button("检测冲突"));
    await waitFor(() => expect(notices.at(-1)).toEqual(["检测完成，发现 3 组 MOD 冲突。", "info", "mod"]));
    expect(openConflictsView).toHaveBeenCalledTimes(1);
    expect(client.getQueryData(["desktop", "game-mods", "g1"])).toHaveLength(2);
    expect(root.renewImageNonce).toHaveBeenCalled();
  });

  it("says when nothing conflicts, and the fixed text when the analysis fails", async () => {
    const openConflictsView = vi.fn();
    bridge.answers.set("get_game_mods_deep", () => {
      throw "扫描失败";
    });
    show({ game: game(), mods: [mod("a.zip")], openConflictsView });
    await waitFor(() => expect(button("检测冲突").disabled).toBe(false));
    fireEvent.click(button("检测冲突"));
    await waitFor(() => expect(notices.at(-1)).toEqual(["检测完成，未发现冲突。", "success", "mod"]));
    bridge.answers.set("analyze_game_mods", () => {
      throw "分析失败";
    });
    await waitFor(() => expect(button("检测冲突").disabled).toBe(false));
    fireEvent.click(button("检测冲突"));
    await waitFor(() => expect(notices.at(-1)).toEqual(["检测失败。", "error", "mod"]));
    expect(openConflictsView).toHaveBeenCalledTimes(1);
  });

  it("opens the view at once and reloads quietly when conflicts are known", async () => {
    bridge.answers.set("get_persisted_conflicts", () => [conflict(1)]);
    bridge.answers.set("get_game_mods_deep", () => []);
    const openConflictsView = vi.fn();
    const { client } = show({ game: game(), mods: [mod("a.zip")], openConflictsView });
    // What the root's alert has loaded for the selected game.
    client.setQueryData(["desktop", "persisted-conflicts", "g1"], [conflict(1)]);
    const before = callsOf("analyze_game_mods").length;
    fireEvent.click(button("检测冲突"));
    expect(openConflictsView).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(callsOf("analyze_game_mods").length).toBe(before + 1));
    await waitFor(() => expect(root.renewImageNonce).toHaveBeenCalled());
    expect(notices).toEqual([]);
    expect(client.getQueryData(["desktop", "game-mods", "g1"])).toBeUndefined();
  });

  it("without a game only says so", () => {
    show({ game: null, mods: [] });
    fireEvent.click(button("检测冲突"));
    expect(notices).toEqual([["当前没有选中的游戏。", "info", "mod"]]);
  });
});

describe("action row", () => {
  it("opens the import, backup and export dialogs by kind and hands the baseline restore to the root", () => {
    const restoreBaseline = vi.fn();
    const { rerender } = show({ game: game(), mods: [mod("a.zip")], restoreBaseline });
    fireEvent.click(button("导入MOD"));
    fireEvent.click(button("备份存档"));
    fireEvent.click(button("导出MOD"));
    expect(vi.mocked(root.openDialog).mock.calls).toEqual([["import-mod"], ["backup-save"], ["export-mods"]]);
    fireEvent.click(button("恢复纯净化"));
    expect(restoreBaseline).toHaveBeenCalledTimes(1);
    rerender(
      <QueryClientProvider client={new QueryClient()}>
        <RootActionsContext.Provider value={root}>
          <Harness game={game()} mods={[mod("a.zip")]} restoringBaseline importing />
        </RootActionsContext.Provider>
      </QueryClientProvider>,
    );
    expect(button("恢复中...").disabled).toBe(true);
    expect(button("导入中...").disabled).toBe(true);
  });

  it.each([
    [{ launched: true, executablePath: "/games/foo/foo.exe" }, "已启动：/games/foo/foo.exe", "success"],
    [{ launched: false, executablePath: null }, "启动命令已发送。", "success"],
    [null, "启动游戏失败。", "error"],
  ])("launches the game: %j", async (answer, message, tone) => {
    bridge.answers.set("launch_game", () => {
      if (answer === null) throw "找不到程序";
      return answer;
    });
    show({ game: game(), mods: [] });
    fireEvent.click(button("启动游戏"));
    await waitFor(() => expect(notices.at(-1)).toEqual([message, tone, "game"]));
  });
});
