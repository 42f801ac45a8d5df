// The save backups dialog against the mock bridge: rank tags, size texts, the keep-latest input and the busy locks.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { usePerGameMaps } from "../../lib/per-game-maps";
import { RootActionsContext, type AskRequest } from "../../lib/root-actions";
import { installFakeBridge } from "../../test/fake-bridge";
import { fakeRootActions } from "../../test/root-actions";
import { parseKeepLatest, rankTag, withZipEnding } from "./backup-model";
import { ExportModsDialog } from "./export-mods-dialog";
import { SaveBackupsDialog } from "./save-backups-dialog";

const game = { id: "g1", name: "Foo", savesDir: "/saves/foo" };

function mount(ui: React.ReactNode, asked: AskRequest[], notices: string[]) {
  function Root() {
    const perGame = usePerGameMaps();
    const root = fakeRootActions({
      perGame,
      ask: (request) => void asked.push(request),
      notify: (message) => void notices.push(message),
    });
    return <RootActionsContext.Provider value={root}>{ui}</RootActionsContext.Provider>;
  }
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <Root />
    </QueryClientProvider>,
  );
}

describe("save backups", () => {
  it("ranks seven backups from the oldest", () => {
    expect(Array.from({ length: 7 }, (_, index) => rankTag(index, 7).label)).toEqual([
      "凡人级存档",
      "凡人级存档",
      "练气级存档",
      "筑基级存档",
      "金丹级存档",
      "元婴级存档",
      "老祖级存档",
    ]);
  });

  it.each([
    ["0", 1],
    ["-", 1],
    ["abc", 1],
    ["", 1],
    ["-3", 1],
    [" 7 ", 7],
  ])("keep-latest %j reads %d", (typed, kept) => expect(parseKeepLatest(typed)).toBe(kept));

  it("lists sizes, prunes to the typed number and locks everything while one restores", async () => {
    let finishRestore = () => {};
    const bridge = installFakeBridge({
      list_save_backups: () => [
        { path: "/b/3.zip", fileName: "3.zip", sizeBytes: 1536, modifiedUnix: 0 },
        { path: "/b/2.zip", fileName: "2.zip", sizeBytes: 3_145_728, modifiedUnix: 1_700_000_000 },
        { path: "/b/1.zip", fileName: "1.zip", sizeBytes: 1023 },
      ],
      restore_save_backup: () => new Promise((resolve) => (finishRestore = () => resolve({ path: "/saves/foo" }))),
    });
    const asked: AskRequest[] = [];
    const notices: string[] = [];
    mount(<SaveBackupsDialog game={game} onClose={vi.fn()} />, asked, notices);
    expect(await screen.findByText("1.5 KB / 未知时间")).toBeTruthy();
    expect(screen.getByText(/^3\.00 MB \//)).toBeTruthy();
    expect(screen.getByText(/^1023 B \/ 未知时间/)).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("例如 5"), { target: { value: "-" } });
    fireEvent.click(screen.getByText("清理旧备份"));
    expect(asked[0].description).toBe("将只保留最近 1 份备份，其余旧备份会被删除。");

    const entry = (name: string) => screen.getByText(name).closest("li") as HTMLElement;
    fireEvent.click(within(entry("2.zip")).getByText("恢复"));
    void asked[1].action();
    await screen.findByText("恢复中...");
    expect(within(entry("1.zip")).getByText("恢复").closest("button")?.disabled).toBe(true);
    expect(within(entry("1.zip")).getByText("删除").closest("button")?.disabled).toBe(true);
    expect(screen.getByText("立即备份").closest("button")?.disabled).toBe(true);
    expect(screen.getByText("清理旧备份").closest("button")?.disabled).toBe(true);
    expect(screen.getAllByText("恢复中...")).toHaveLength(1);
    finishRestore();
    await waitFor(() => expect(notices).toContain("备份已恢复到：/saves/foo"));
    expect(bridge.calls.find((call) => call.command === "restore_save_backup")?.args).toEqual({
      gameId: "g1",
      backupPath: "/b/2.zip",
      overwrite: true,
    });
  });
});

describe("mod export", () => {
  it("adds the ZIP ending and sends only checked mods still in the list", async () => {
    const bridge = installFakeBridge({ export_enabled_mods: () => ({ path: "/out/x.ZIP" }) });
    bridge.dialogAnswer = "/out/x";
    const notices: string[] = [];
    const onClose = vi.fn();
    mount(
      <ExportModsDialog
        game={game}
        mods={[{ id: "1", fileName: "a.zip", name: "a" }, { id: "2", fileName: "b.zip", name: "b" }]}
        checkedFileNames={["b.zip", "gone.zip"]}
        onClose={onClose}
      />,
      [],
      notices,
    );
    expect(screen.getByText("选择导出 ZIP 的保存位置，将打包当前勾选的 1 个 MOD。")).toBeTruthy();
    expect(screen.getByText("开始导出").closest("button")?.disabled).toBe(true);
    fireEvent.click(screen.getByText("选择位置"));
    expect(await screen.findByText("/out/x.zip")).toBeTruthy();
    expect(bridge.dialogCalls[0]).toMatchObject({ title: "选择 MOD 导出位置", defaultPath: "Foo-mods.zip" });
    fireEvent.click(screen.getByText("开始导出"));
    await waitFor(() => expect(notices).toEqual(["已导出：/out/x.ZIP"]));
    expect(bridge.calls.at(-1)?.args).toEqual({ gameId: "g1", targetPath: "/out/x.zip", selectedFileNames: ["b.zip"] });
    expect(onClose).toHaveBeenCalled();
    expect(withZipEnding("/a/b.Zip")).toBe("/a/b.Zip");
  });
});
