import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CatalogGameEntry } from "../../../client/content-backend";
import type { AskRequest } from "../../../lib/root-actions";
import { installFakeBridge } from "../../../test/fake-bridge";
import type { LocalGame } from "../catalog/catalog";
import { useUsageTip } from "../hooks/use-usage-tip";
import { newLog, renderWithRoot, stubBackend } from "../test/games-harness";
import { GamesScreen } from "./games-screen";

afterEach(() => vi.unstubAllGlobals());

const kGames: LocalGame[] = [
  { id: "bar", name: "Bar Quest", status: "ready", sourceKind: "local" },
  { id: "elden", name: "Elden Ring", status: "partial", sourceKind: "legacy-sync", description: "own text" },
];

function renderGrid(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}, games = kGames) {
  const bridge = installFakeBridge({ get_app_summary: () => ({ os: "linux" }), ...answers });
  stubBackend([{ id: 1, display_name: "Bar Quest", description: "from the backend" }]);
  const log = newLog();
  renderWithRoot(<GamesScreen games={games} selectedGameId="bar" onSelectGame={(id) => log.selected.push(id)} notices={[]} />, log);
  return { bridge, log };
}

const card = (id: string) => document.querySelector(`[data-game-id="${id}"]`) as HTMLElement;

describe("game grid", () => {
  it("shows chips, subtitles and the backend description a game lacks", async () => {
    renderGrid();
    await waitFor(() => expect(card("bar").textContent).toContain("from the backend"));
    expect(card("bar").textContent).toContain("本地游戏");
    expect(card("bar").textContent).toContain("已配置");
    expect(card("bar").textContent).toContain("当前工作区");
    expect(card("elden").textContent).toContain("同步游戏");
    expect(card("elden").textContent).toContain("待配置");
    expect(card("elden").textContent).toContain("游戏工作区");
    expect(card("elden").textContent).toContain("own text");
    expect(card("elden").textContent).toContain("ELDEN");
  });

  it("says the launch command was sent when the game did not report a start, and names the executable otherwise", async () => {
    let launched = false;
    let release: () => void = () => {};
    const { bridge, log } = renderGrid({
      launch_game: () =>
        new Promise((resolve) => {
          release = () => resolve({ launched, executablePath: "/g/bar" });
        }),
    });
    const button = () => card("bar").querySelector(".game-card__buttons button") as HTMLButtonElement;
    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe("启动中..."));
    expect(button().disabled).toBe(true);
    await act(async () => release());
    await waitFor(() => expect(log.notices.at(-1)).toEqual({ message: "启动命令已发送。", tone: "success", scope: "game" }));
    launched = true;
    fireEvent.click(button());
    await act(async () => release());
    await waitFor(() => expect(log.notices.at(-1)?.message).toBe("已启动：/g/bar"));
    expect(bridge.calls.filter((call) => call.command === "launch_game")[0]?.args).toEqual({ gameId: "bar" });
    // A button press is not a click on the card.
    expect(log.navigated).toEqual([]);
    expect(log.selected).toEqual(["bar", "bar"]);
  });

  it("reports a failed launch with the fixed text", async () => {
    const { log } = renderGrid({ launch_game: () => Promise.reject("no executable") });
    fireEvent.click(card("bar").querySelector(".game-card__buttons button")!);
    await waitFor(() => expect(log.notices.at(-1)).toEqual({ message: "启动游戏失败。", tone: "error", scope: "game" }));
  });

  it.each([
    ["bar", "从工作区移除游戏", '将把 "Bar Quest" 从工作区移除（不会删除游戏文件本身）。'],
    ["elden", "移除同步游戏", '将把 "Elden Ring" 从工作区移除，并删除对应的同步配置；不会删除游戏文件本身。'],
  ])("asks before removing %s", async (id, title, description) => {
    const { bridge, log } = renderGrid({ remove_user_game: () => ({ message: "已移除" }) });
    fireEvent.click(screen.getByLabelText(`从工作区移除 ${kGames.find((game) => game.id === id)!.name}`));
    expect(log.asks[0]).toMatchObject({ title, description, confirmLabel: "移除", danger: true });
    await act(async () => log.asks[0]!.action());
    expect(bridge.calls.at(-1)).toEqual({ command: "remove_user_game", args: { gameId: id } });
    expect(log.refreshes).toBe(1);
    expect(log.notices.at(-1)).toEqual({ message: "已移除", tone: "success", scope: "workspace" });
  });

  it("reports a failed removal with the fixed text", async () => {
    const { log } = renderGrid({ remove_user_game: () => Promise.reject("locked") });
    fireEvent.click(screen.getByLabelText("从工作区移除 Bar Quest"));
    await act(async () => log.asks[0]!.action());
    expect(log.notices.at(-1)).toEqual({ message: "移除游戏失败。", tone: "error", scope: "workspace" });
  });

  it("opens mods from the card, the configure dialog from its button and the filter from the add card", () => {
    const { log } = renderGrid();
    fireEvent.click(card("elden"));
    expect(log.selected).toEqual(["elden"]);
    expect(log.navigated).toEqual(["mods"]);
    fireEvent.click(screen.getAllByText("游戏配置")[1]!);
    fireEvent.click(screen.getByText("添加本地游戏"));
    expect(log.dialogs).toEqual([
      { kind: "catalog-game-config", target: { gameId: "elden" } },
      { kind: "game-display-filter", target: undefined },
    ]);
  });

  it("shows the empty state with a way to the display filter", () => {
    const { log } = renderGrid({}, []);
    expect(screen.getByText("暂无游戏显示")).toBeTruthy();
    fireEvent.click(screen.getByText("选择游戏", { selector: "button" }));
    expect(log.dialogs).toEqual([{ kind: "game-display-filter", target: undefined }]);
  });
});

describe("usage tip", () => {
  const records = [
    { id: 5, display_name: "艾尔登法环", launcher_hint: "Elden Ring", launch_tip: "  先备份存档 " },
    { id: 6, display_name: "Bar Quest", launch_tip: "bar tip" },
    { id: 7, display_name: "Quiet", launch_tip: "  " },
  ] as CatalogGameEntry[];
  const games: Record<string, LocalGame> = {
    elden: { id: "elden", name: "Elden", launcherHint: "Elden Ring" },
    bar: { id: "bar", name: "Bar Quest" },
    quiet: { id: "quiet", name: "Quiet" },
    mapped: { id: "mapped", name: "Something" },
  };
  let controls: { setGame: (id: string) => void; setShown: (shown: boolean) => void } | null = null;
  function Probe({ asks }: { asks: AskRequest[] }) {
    const [gameId, setGame] = useState("elden");
    const [shown, setShown] = useState(true);
    controls = { setGame, setShown };
    useUsageTip({
      shown,
      game: games[gameId] ?? null,
      records,
      localIds: { "remote-game-6": "mapped" },
      ask: (request) => void asks.push(request),
    });
    return null;
  }

  it("shows once per game while the page lives, switching back and forth", async () => {
    const asks: AskRequest[] = [];
    render(<Probe asks={asks} />);
    await act(async () => controls!.setGame("bar"));
    await act(async () => controls!.setGame("elden"));
    await act(async () => controls!.setShown(false));
    await act(async () => controls!.setShown(true));
    await act(async () => controls!.setGame("quiet"));
    await act(async () => controls!.setGame("mapped"));
    expect(asks.map((ask) => [ask.title, ask.description, ask.confirmLabel])).toEqual([
      ["MOD 管理使用提示", "先备份存档", "我知道了"],
      ["MOD 管理使用提示", "bar tip", "我知道了"],
      ["MOD 管理使用提示", "bar tip", "我知道了"],
    ]);
  });
});
