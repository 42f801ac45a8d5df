// Switch clicks through the mods screen: gathered per game and direction, pending rows ignore clicks, a failed
// batch puts its rows back.
import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetClientStateForTests } from "../../../client/core";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { advance, testQueryClient, kGame, lastControls, mod, renderMods, rootSide, switchOf } from "../test/mods-harness";
import { kCannotEnableText } from "./mod-switches";

let bridge: FakeBridge;
let list: ReturnType<typeof mod>[];

beforeEach(() => {
  resetClientStateForTests(100);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.spyOn(console, "info").mockImplementation(() => {});
  rootSide.nonces = 0;
  rootSide.workInFlight = 0;
  list = [mod("a.zip"), mod("b.zip"), mod("c.zip"), mod("d.zip", { enabled: true })];
  bridge = installFakeBridge({
    get_game_mods: () => list,
    log_mod_toggle_event: () => null,
    get_mod_manager_state: () => ({ games: [] }),
    analyze_game_mods: () => ({}),
  });
});

afterEach(() => vi.useRealTimers());

const batches = () => bridge.calls.filter((call) => call.command === "batch_update_mods").map((call) => call.args);
const labels = () =>
  bridge.calls.filter((call) => call.command === "log_mod_toggle_event").map((call) => call.args.label as string);

async function showScreen(game = kGame) {
  const view = renderMods(testQueryClient(), game);
  await advance(50);
  return view;
}

describe("mod switches", () => {
  it("gathers three clicks 100 ms apart into one batch in click order, 120 ms after the last", async () => {
    bridge.answers.set("batch_update_mods", () => ({ message: "已启用 3 个 MOD。" }));
    await showScreen();
    for (const name of ["c.zip", "a.zip", "b.zip"]) {
      fireEvent.click(switchOf(name));
      await advance(100);
    }
    expect(batches()).toEqual([]);
    // A desktop update waits while switches are out.
    expect(rootSide.workInFlight).toBe(3);
    await advance(20);
    expect(batches()).toEqual([{ gameId: "g1", fileNames: ["c.zip", "a.zip", "b.zip"], action: "enable" }]);
    await advance(50);
    expect(screen.getByTestId("notice").textContent).toBe("已启用 3 个 MOD。");
    expect(rootSide.workInFlight).toBe(0);
    expect(rootSide.nonces).toBe(1);
  });

  it("takes in a switch the back end ran on its own", async () => {
    await showScreen();
    list = list.map((entry) => (entry.fileName === "c.zip" ? { ...entry, enabled: true } : entry));
    act(() =>
      bridge.push("mod-operation-finished", {
        taskId: "t1",
        gameId: "g1",
        fileName: "c.zip",
        enabled: true,
        success: true,
        message: "模组已启用。",
      }),
    );
    await advance(50);
    expect(switchOf("c.zip").textContent).toBe("已启用");
    expect(bridge.calls.filter((call) => call.command === "get_game_mods").length).toBeGreaterThan(1);
  });

  it("sends an enable and a disable within 120 ms as two calls", async () => {
    bridge.answers.set("batch_update_mods", () => ({ message: "" }));
    await showScreen();
    fireEvent.click(switchOf("a.zip"));
    await advance(30);
    fireEvent.click(switchOf("d.zip"));
    await advance(200);
    expect(batches()).toEqual([
      { gameId: "g1", fileNames: ["a.zip"], action: "enable" },
      { gameId: "g1", fileNames: ["d.zip"], action: "disable" },
    ]);
  });

  it("ignores and logs a click on a pending row, which shows its target until the batch settles", async () => {
    const answers: ((value: unknown) => void)[] = [];
    bridge.answers.set("batch_update_mods", () => new Promise((resolve) => answers.push(resolve)));
    await showScreen();
    fireEvent.click(switchOf("a.zip"));
    expect(switchOf("a.zip").textContent).toBe("启用中");
    expect(switchOf("a.zip").disabled).toBe(true);
    // The row's switch is disabled now; the row menu's "启动MOD" still reaches the request.
    act(() => lastControls!.requestSwitch(kGame, list[0]));
    await advance(200);
    expect(labels()).toContain("click-ignored-pending");
    expect(batches()).toHaveLength(1);
    expect(switchOf("a.zip").textContent).toBe("启用中");
    // While that batch is out, a new click of the same direction forms a batch of its own.
    fireEvent.click(switchOf("b.zip"));
    await advance(130);
    expect(batches().map((args) => args.fileNames)).toEqual([["a.zip"], ["b.zip"]]);
    list = list.map((entry) => (entry.fileName === "a.zip" ? { ...entry, enabled: true } : entry));
    answers[0]({ message: "ok" });
    await advance(50);
    expect(switchOf("a.zip").textContent).toBe("已启用");
    expect(switchOf("b.zip").textContent).toBe("启用中");
    expect(labels()).toEqual(expect.arrayContaining(["click-accepted", "batch-start", "batch-success", "row-render-busy"]));
  });

  it("puts every row of a failed batch back and shows the back end's sentence", async () => {
    bridge.answers.set("batch_update_mods", () => Promise.reject("游戏目录不可写，MOD 未能启用。"));
    await showScreen();
    // The reload after the failure is held, so what the rows show is the page's own rollback, not a fresh list.
    let reload: (mods: unknown) => void = () => {};
    bridge.answers.set("get_game_mods", () => new Promise((resolve) => (reload = resolve)));
    fireEvent.click(switchOf("a.zip"));
    fireEvent.click(switchOf("b.zip"));
    expect(switchOf("b.zip").getAttribute("aria-checked")).toBe("true");
    await advance(200);
    expect(bridge.calls.filter((call) => call.command === "get_game_mods").length).toBeGreaterThan(1);
    expect(switchOf("a.zip").textContent).toBe("已禁用");
    expect(switchOf("b.zip").textContent).toBe("已禁用");
    expect(screen.getByTestId("notice").textContent).toBe("游戏目录不可写，MOD 未能启用。");
    expect(screen.getByTestId("notice").dataset.tone).toBe("error");
    expect(labels()).toContain("batch-failed");
    await act(async () => reload(list));
    expect(switchOf("a.zip").textContent).toBe("已禁用");
  });

  it.each([
    ["a.zip", "已批量启用 1 个模组。", "模组已启用。"],
    ["d.zip", "已批量禁用 1 个模组。", "模组已禁用。"],
    ["d.zip", "已批量禁用 1 个模组。\n已将 1 个被改动的文件移到 /data/displaced/g1/x", "模组已禁用。\n已将 1 个被改动的文件移到 /data/displaced/g1/x"],
  ])("one click on %s reads as a single switch, not as the batch of one the back end counted", async (name, answered, shown) => {
    bridge.answers.set("batch_update_mods", () => ({ message: answered }));
    await showScreen();
    fireEvent.click(switchOf(name));
    await advance(200);
    expect(screen.getByTestId("notice").textContent).toBe(shown);
    expect(screen.getByTestId("notice").dataset.tone).toBe("success");
  });

  it("refuses to turn a mod on for a game without a start path, but turns one off", async () => {
    bridge.answers.set("batch_update_mods", () => ({ message: "" }));
    await showScreen({ ...kGame, executableHint: " " });
    fireEvent.click(switchOf("a.zip"));
    expect(screen.getByTestId("notice").textContent).toBe(kCannotEnableText);
    expect(switchOf("a.zip").textContent).toBe("已禁用");
    fireEvent.click(switchOf("d.zip"));
    await advance(200);
    expect(batches()).toEqual([{ gameId: "g1", fileNames: ["d.zip"], action: "disable" }]);
  });
});
