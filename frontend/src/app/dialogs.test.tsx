// The dialog registry as the root wires it: the game dialogs with the rules editor and the baseline dialog that the
// registry plugs into them.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LocalGame } from "../features/games/catalog/catalog";
import { newLog, renderWithRoot } from "../features/games/test/games-harness";
import { installFakeBridge } from "../test/fake-bridge";
import { DialogLayer, type DialogLayerProps } from "./dialogs";

afterEach(() => vi.unstubAllGlobals());

function renderLayer(dialog: DialogLayerProps["dialog"], target: DialogLayerProps["target"], games: LocalGame[]) {
  const bridge = installFakeBridge({
    get_app_summary: () => ({ os: "linux" }),
    get_mod_manager_state: () => ({ games }),
    get_import_rules: () => ({}),
  });
  // Only what the game dialogs read; the other dialogs of the layer stay closed.
  const props = { dialog, target, backendBase: "", close: () => {}, confirmation: null } as unknown as DialogLayerProps;
  renderWithRoot(<DialogLayer {...props} />, newLog(), { games });
  return bridge;
}

const kHint = "请先保存游戏配置并设置有效的游戏根目录，然后才能建立纯净基线。";

describe("the game dialogs of the registry", () => {
  it.each<[string, Partial<LocalGame>, boolean]>([
    ["an install folder", { installDir: "/games/bar" }, true],
    ["a detected install folder", { detectedInstallDirs: ["", "/steam/common/bar"] }, true],
    ["no folder at all", { detectedInstallDirs: [" "] }, false],
  ])("a local game with %s can establish a baseline: %s", async (_name, paths, possible) => {
    const game = { id: "g1", name: "Bar Quest", executableHint: "bar.exe", ...paths } as LocalGame;
    const bridge = renderLayer("catalog-game-config", { gameId: "g1" }, [game]);
    // The form is built again once the game's local rules have come.
    await waitFor(() => expect(bridge.calls.some((call) => call.command === "get_import_rules")).toBe(true));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    fireEvent.click(await screen.findByRole("button", { name: "建立纯净基线" }));
    fireEvent.click(await screen.findByTitle("添加纯净基线规则"));
    fireEvent.change(screen.getByLabelText("纯净基线目录"), { target: { value: "mods" } });
    const establish = screen.getByRole("button", { name: "建立/更新基线" }) as HTMLButtonElement;
    expect([establish.disabled, screen.queryByText(kHint) !== null]).toEqual([!possible, !possible]);
  });

  it("opens the real rules editor from the add-game dialog", async () => {
    renderLayer("add-game", {}, []);
    fireEvent.click(await screen.findByRole("button", { name: "展开" }));
    await waitFor(() => expect(screen.getByTitle("添加自定义 Mod 安装规则")).toBeTruthy());
    await act(async () => {});
  });
});
