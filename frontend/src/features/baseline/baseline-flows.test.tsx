// The baseline dialog and the restore flow against the mock bridge.
import { fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { RootActionsContext, type AskRequest } from "../../lib/root-actions";
import { installFakeBridge } from "../../test/fake-bridge";
import { fakeRootActions } from "../../test/root-actions";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import { BaselineDialog } from "./baseline-dialog";
import { kRestoreBaselineText, useRestoreBaseline } from "./use-baseline-flows";

let asked: AskRequest[] = [];
let notices: string[] = [];

function wrapper({ children }: { children: ReactNode }) {
  const root = fakeRootActions({
    perGame: {} as never,
    ask: (request) => void asked.push(request),
    notify: (message) => void notices.push(message),
  });
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return (
    <QueryClientProvider client={client}>
      <RootActionsContext.Provider value={root}>{children}</RootActionsContext.Provider>
    </QueryClientProvider>
  );
}

const linux = { get_app_summary: () => ({ appName: "k", appVersion: "1", os: "linux", arch: "x64", debug: false }) };

describe("baseline dialog", () => {
  it("keeps the establish button off with an invalid row and lists the refused value", async () => {
    installFakeBridge(linux);
    asked = [];
    const onChange = vi.fn();
    render(
      <BaselineDialog
        gameId="g1"
        canEstablish
        rules={{ pureBaselineRules: [{ id: "a", relativePath: "mods", mode: "empty" }, { id: "b", relativePath: "x/../y", mode: "snapshot" }] }}
        onChange={onChange}
        onClose={vi.fn()}
      />,
      { wrapper },
    );
    expect(screen.getByText("建立/更新基线").closest("button")?.disabled).toBe(true);
    expect(screen.getByText("有路径含 “..”，可能指向意料之外的目录，已被拒绝：x/../y")).toBeTruthy();
    fireEvent.click(screen.getAllByTitle("删除规则")[1]);
    expect(screen.getByText("建立/更新基线").closest("button")?.disabled).toBe(false);
    expect(onChange.mock.lastCall?.[0]).toMatchObject({
      pureBaselineRules: [{ id: "a", relativePath: "mods", mode: "empty" }],
      pureBaselineRulesUserSet: true,
    });
  });

  it("asks first for an outside folder, then saves the rules and makes the baseline", async () => {
    const bridge = installFakeBridge({
      ...linux,
      save_import_rules: () => null,
      establish_pure_baseline: () => ({ message: "纯净基线已建立" }),
    });
    asked = [];
    notices = [];
    const onClose = vi.fn();
    render(<BaselineDialog gameId="g1" canEstablish rules={{}} onChange={vi.fn()} onClose={onClose} />, { wrapper });
    fireEvent.click(screen.getByTitle("添加纯净基线规则"));
    fireEvent.change(screen.getByLabelText("纯净基线目录"), { target: { value: "/srv/mods/" } });
    await screen.findByText(/当前：游戏内 0 条、游戏外 1 条。/);
    fireEvent.click(screen.getByText("建立/更新基线"));
    expect(asked[0].title).toBe("确认包含游戏目录之外的文件夹？");
    expect(asked[0].description).toContain("· /srv/mods");
    await asked[0].action();
    await waitFor(() => expect(notices).toEqual(["纯净基线已建立"]));
    expect(bridge.calls.map((call) => call.command).filter((name) => name !== "get_app_summary")).toEqual([
      "save_import_rules",
      "establish_pure_baseline",
    ]);
    expect(bridge.calls.find((call) => call.command === "save_import_rules")?.args.rules).toMatchObject({
      pureBaselineRules: [{ relativePath: "/srv/mods", mode: "empty" }],
    });
    expect(onClose).toHaveBeenCalled();
  });
});

describe("restore of the baseline", () => {
  it.each([
    [null, "请先选择一个游戏。"],
    [{ id: "g1", name: "Foo", installDir: " ", detectedInstallDirs: [] }, "当前游戏还没有配置游戏根目录，无法恢复纯净化。"],
  ])("stops early: %j", async (game, text) => {
    installFakeBridge();
    asked = [];
    notices = [];
    const { result } = renderHook(() => useRestoreBaseline({ notify: (m) => void notices.push(m), ask: () => {}, fullRefresh: async () => {}, renewImageNonce: () => {} }, "windows"), { wrapper });
    await result.current.run(game);
    expect(notices).toEqual([text]);
  });

  it("names outside folders in its confirmation and restores on confirm", async () => {
    const bridge = installFakeBridge({
      get_import_rules: () => ({ pureBaselineRules: [{ id: "a", relativePath: "D:\\Mods", mode: "empty" }] }),
      restore_pure_baseline: () => ({ message: "已恢复纯净状态" }),
    });
    asked = [];
    notices = [];
    const renew = vi.fn();
    const { result } = renderHook(
      () =>
        useRestoreBaseline(
          { notify: (m) => void notices.push(m), ask: (r) => void asked.push(r), fullRefresh: async () => {}, renewImageNonce: renew },
          "windows",
        ),
      { wrapper },
    );
    await result.current.run({ id: "g1", name: "Foo", detectedInstallDirs: ["C:\\G"] });
    expect(asked[0]).toMatchObject({ title: "恢复纯净化", confirmLabel: "确认恢复", danger: true });
    expect(asked[0].description).toBe(
      `${kRestoreBaselineText}\n\n⚠️ 下面这些目录**不在游戏根目录里**，恢复纯净化时会按各自的恢复方式被整体处理：\n· D:\\Mods`,
    );
    await asked[0].action();
    await waitFor(() => expect(notices).toEqual(["已恢复纯净状态"]));
    expect(renew).toHaveBeenCalled();
    expect(bridge.calls.at(-1)).toEqual({ command: "restore_pure_baseline", args: { gameId: "g1" } });
  });

  it("shows what each folder lost and got back in a dialog to acknowledge", async () => {
    const report = "已恢复纯净化：1 个目录已强制还原。\nData：删除 1 个文件、0 个文件夹，还原 1 个文件、0 个文件夹。删除：Data/x.esp。还原：Data/a.esp。";
    installFakeBridge({
      get_import_rules: () => ({ pureBaselineRules: [{ id: "a", relativePath: "Data", mode: "snapshot" }] }),
      restore_pure_baseline: () => ({ message: report, path: "/g" }),
    });
    asked = [];
    notices = [];
    const { result } = renderHook(
      () => useRestoreBaseline({ notify: (m) => void notices.push(m), ask: (r) => void asked.push(r), fullRefresh: async () => {}, renewImageNonce: () => {} }, "linux"),
      { wrapper },
    );
    await result.current.run({ id: "g1", name: "Foo", installDir: "/g", detectedInstallDirs: [] });
    await asked[0].action();
    await waitFor(() => expect(notices).toEqual(["已恢复纯净化：1 个目录已强制还原。"]));
    expect(asked[1]).toMatchObject({ title: "恢复纯净化结果", description: report, acknowledgeOnly: true });
    render(<ConfirmDialog request={asked[1]} onClose={() => {}} />);
    expect(screen.getByText(/删除：Data\/x\.esp。还原：Data\/a\.esp。/)).toBeTruthy();
    expect(screen.queryByText("取消")).toBeNull();
    expect(screen.getByText("知道了")).toBeTruthy();
  });
});
