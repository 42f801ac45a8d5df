import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { getDesktopShellState } from "../../client/commands";
import { previewDesktopShellState } from "../../client/preview";
import type { DesktopShellState } from "../../client/types";
import type { PerGameMaps } from "../../lib/per-game-maps";
import { RootActionsContext, type AskRequest } from "../../lib/root-actions";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { fakeRootActions } from "../../test/root-actions";
import { SettingsScreen } from "./components/settings-screen";
import { kShellStateKey, useSettingsActions, type SettingsActions } from "./hooks/use-settings-actions";

function shellState(over: Partial<DesktopShellState["settings"]> = {}, resolved: string | null = "/data/korvel"): DesktopShellState {
  const state = previewDesktopShellState();
  return { ...state, settings: { ...state.settings, ...over }, resolvedStorageRootDir: resolved };
}

interface Harness {
  bridge: FakeBridge | null;
  notices: string[];
  opened: (string | null | undefined)[];
  refreshes: number;
  // The confirmations asked for, each answered yes.
  asked: string[];
  actions: () => SettingsActions;
}

// The screen with the root's settings actions over a real query cache, answered by the mock bridge (or, without
// `answers`, in the browser preview).
function renderSettings(answers?: Record<string, (args: Record<string, unknown>) => unknown>) {
  const bridge = answers ? installFakeBridge(answers) : null;
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } } });
  let current: SettingsActions | null = null;
  const harness: Harness = { bridge, notices: [], opened: [], refreshes: 0, asked: [], actions: () => current! };
  const notify = (message: string, tone = "success", scope = "workspace") => void harness.notices.push(`${tone}/${scope}:${message}`);
  const openPath = async (path: string | null | undefined) => void harness.opened.push(path);
  const ask = (request: AskRequest) => {
    harness.asked.push(`${request.title}|${request.description}|${request.confirmLabel}`);
    void request.action();
  };
  function Root() {
    const state = useQuery({ queryKey: kShellStateKey, queryFn: getDesktopShellState });
    const actions = useSettingsActions({
      notify,
      openPath,
      fullRefresh: async () => {
        harness.refreshes += 1;
        await client.refetchQueries({ queryKey: kShellStateKey });
      },
    });
    current = actions;
    return (
      <RootActionsContext.Provider value={fakeRootActions({ notify, openPath, ask, perGame: {} as PerGameMaps })}>
        <SettingsScreen shellState={state.data} actions={actions} />
      </RootActionsContext.Provider>
    );
  }
  render(
    <QueryClientProvider client={client}>
      <Root />
    </QueryClientProvider>,
  );
  return harness;
}

const calls = (harness: Harness, command: string) =>
  harness.bridge!.calls.filter((call) => call.command === command).map((call) => call.args);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("window behaviour", () => {
  it.each([
    ["关闭时最小化到托盘", "closeToTray", true],
    ["启动时最小化", "startMinimized", false],
    ["开机启动", "launchOnStartup", false],
  ] as const)("%s sends only %s negated, shows the answer and re-reads the state", async (title, key, before) => {
    let state = shellState();
    const harness = renderSettings({
      get_desktop_shell_state: () => state,
      get_log_dir_path: () => "/data/korvel/logs",
      update_desktop_shell_settings: (args) => {
        state = shellState({ [key]: args[key] });
        return state;
      },
    });
    const toggle = await screen.findByRole("switch", { name: title });
    expect(toggle.getAttribute("aria-checked")).toBe(String(before));
    fireEvent.click(toggle);
    await waitFor(() => expect(harness.notices).toEqual(["success/settings:设置已更新。"]));
    expect(calls(harness, "update_desktop_shell_settings")).toEqual([{ [key]: !before }]);
    expect(calls(harness, "get_desktop_shell_state")).toHaveLength(2);
    expect(toggle.getAttribute("aria-checked")).toBe(String(!before));
  });

  it.each([
    [false, "当前桌面没有托盘，关闭时将最小化窗口。"],
    [true, "关闭主窗口时隐藏到系统托盘。"],
  ])("with a tray icon shown: %s, the close switch says %s", async (visible, text) => {
    renderSettings({
      get_desktop_shell_state: () => shellState(),
      get_log_dir_path: () => "/logs",
      get_tray_visible: () => visible,
    });
    await screen.findByText(text);
  });

  it("holds the switches while an update runs and keeps the cached values after a failure", async () => {
    let refuse: (reason: unknown) => void = () => {};
    const harness = renderSettings({
      get_desktop_shell_state: () => shellState(),
      get_log_dir_path: () => "/logs",
      update_desktop_shell_settings: () => new Promise((_resolve, reject) => (refuse = reject)),
    });
    fireEvent.click(await screen.findByRole("switch", { name: "开机启动" }));
    await waitFor(() => expect(screen.getAllByRole("switch").every((node) => (node as HTMLButtonElement).disabled)).toBe(true));
    await act(async () => refuse("写入设置失败：磁盘已满"));
    await waitFor(() => expect(harness.notices).toEqual(["error/settings:更新设置失败。"]));
    expect(screen.getByRole("switch", { name: "开机启动" }).getAttribute("aria-checked")).toBe("false");
    expect(screen.getAllByRole("switch").every((node) => !(node as HTMLButtonElement).disabled)).toBe(true);
  });

  it("advances the background counter only for updates that carry the background path, the empty text too", async () => {
    const harness = renderSettings({
      get_desktop_shell_state: () => shellState(),
      get_log_dir_path: () => "/logs",
      update_desktop_shell_settings: () => shellState(),
    });
    await screen.findByText("桌面设置");
    expect(harness.actions().backgroundNonce).toBe(0);
    await act(() => harness.actions().updateSettings({ backgroundOpacity: 0.5 }));
    expect(harness.actions().backgroundNonce).toBe(0);
    await act(() => harness.actions().updateSettings({ backgroundImagePath: "" }));
    const first = harness.actions().backgroundNonce;
    expect(first).not.toBe(0);
    await act(() => harness.actions().updateSettings({ backgroundImagePath: "" }));
    expect(harness.actions().backgroundNonce).not.toBe(first);
    expect(calls(harness, "update_desktop_shell_settings")).toEqual([
      { backgroundOpacity: 0.5 },
      { backgroundImagePath: "" },
      { backgroundImagePath: "" },
    ]);
  });

  it("never shows the protected keys back", async () => {
    renderSettings({
      get_desktop_shell_state: () =>
        shellState({ nexusApiKey: "nexus-secret", translationSecretId: "id-secret", translationSecretKey: "key-secret" }),
      get_log_dir_path: () => "/logs",
    });
    await screen.findByText("桌面设置");
    expect(document.body.textContent).not.toMatch(/secret/);
    expect(Array.from(document.querySelectorAll("input")).map((input) => input.value)).toEqual([""]);
  });

  it("shows the loading card until the shell state is there", () => {
    installFakeBridge({ get_desktop_shell_state: () => new Promise(() => {}), get_log_dir_path: () => "/logs" });
    const client = new QueryClient();
    function Root() {
      const state = useQuery({ queryKey: kShellStateKey, queryFn: getDesktopShellState });
      return <SettingsScreen shellState={state.data} actions={{} as SettingsActions} />;
    }
    render(
      <QueryClientProvider client={client}>
        <Root />
      </QueryClientProvider>,
    );
    expect(screen.getByRole("status").textContent).toContain("正在加载...");
    expect(screen.queryByText("桌面设置")).toBeNull();
  });
});

describe("storage folder", () => {
  const storageBridge = (
    resolved: string | null,
    update: (args: Record<string, unknown>) => unknown = () => shellState(),
    configured: string | null = resolved,
  ) => ({
    get_desktop_shell_state: () => shellState({ storageRootDir: configured }, resolved),
    get_log_dir_path: () => "/logs",
    update_storage_root_dir: update,
  });
  const field = () => screen.getByPlaceholderText("留空使用默认数据目录") as HTMLInputElement;
  const kMove = (from: string, to: string) =>
    `更改数据保存路径|将把已有托管数据从「${from}」迁移到「${to}」。迁移期间请不要关闭程序。|确认迁移`;

  it("shows the folder KORVEL_STORAGE_DIR sets and offers nothing that would be refused", async () => {
    const harness = renderSettings({
      get_desktop_shell_state: () => ({ ...shellState({ storageRootDir: "/data/old" }, "/env/korvel"), storageRootFromEnvironment: true }),
      get_log_dir_path: () => "/logs",
    });
    expect((await screen.findByTestId("storage-from-environment")).textContent).toBe("由环境变量 KORVEL_STORAGE_DIR 指定");
    expect(field().value).toBe("/env/korvel");
    expect(field().disabled).toBe(true);
    for (const name of ["选择目录", "保存", "恢复默认"]) expect(button(name).disabled).toBe(true);
    expect(button("打开目录").disabled).toBe(false);
    expect(harness.asked).toEqual([]);
  });

  it.each([
    ["an entry of spaces", "   ", "保存", null, "默认数据目录"],
    ["a padded entry", "  /mnt/games/korvel ", "保存", "/mnt/games/korvel", "/mnt/games/korvel"],
    ["the default", "/mnt/ignored", "恢复默认", null, "默认数据目录"],
  ])("%s sends %j through %s after asking, refreshes everything and says so", async (_name, entry, action, sent, to) => {
    const harness = renderSettings(storageBridge("/data/korvel"));
    fireEvent.change(await screen.findByPlaceholderText("留空使用默认数据目录"), { target: { value: entry } });
    fireEvent.click(button(action));
    await waitFor(() => expect(harness.notices).toEqual(["success/settings:数据保存路径已更新。"]));
    expect(harness.asked).toEqual([kMove("/data/korvel", to)]);
    expect(calls(harness, "update_storage_root_dir")).toEqual([{ storageRootDir: sent }]);
    expect(harness.refreshes).toBe(1);
  });

  it.each([
    ["a custom folder, saved as shown", "/data/custom", "保存"],
    ["a custom folder, padded", "/data/custom", "保存", " /data/custom "],
    ["the default folder, saved as shown", null, "保存"],
    ["the default folder, reset to the default", null, "恢复默认"],
  ])("%s moves nothing", async (_name, configured, action, typed?: string) => {
    const harness = renderSettings(storageBridge("/data/resolved", undefined, configured));
    await waitFor(() => expect(field().value).toBe(configured ?? ""));
    if (typed !== undefined) fireEvent.change(field(), { target: { value: typed } });
    fireEvent.click(button(action));
    await act(async () => {});
    expect([harness.asked, calls(harness, "update_storage_root_dir"), harness.notices]).toEqual([[], [], []]);
  });

  it("shows the folder set, and follows it when the setting changes", async () => {
    let configured: string | null = "/data/custom";
    const harness = renderSettings({
      ...storageBridge("/data/custom"),
      get_desktop_shell_state: () => shellState({ storageRootDir: configured }, configured ?? "/default"),
      update_storage_root_dir: (args) => void (configured = args.storageRootDir as string | null),
    });
    await waitFor(() => expect(field().value).toBe("/data/custom"));
    fireEvent.click(button("恢复默认"));
    await waitFor(() => expect(harness.notices).toEqual(["success/settings:数据保存路径已更新。"]));
    expect(harness.asked).toEqual([kMove("/data/custom", "默认数据目录")]);
    // The field follows the state read again after the change, which may come after the notice.
    await waitFor(() => expect(field().value).toBe(""));
    expect(screen.getByTestId("storage-resolved").textContent).toBe("当前生效路径：/default");
  });

  it("sends a chosen folder, untrimmed, after asking, and nothing for a cancelled dialog", async () => {
    const harness = renderSettings(storageBridge("/data/korvel"));
    harness.bridge!.dialogAnswer = null;
    fireEvent.click(await screen.findByRole("button", { name: "选择目录" }));
    await waitFor(() => expect(harness.bridge!.dialogCalls).toHaveLength(1));
    expect(harness.bridge!.dialogCalls[0]).toMatchObject({ directory: true, title: "选择数据保存路径" });
    expect(harness.asked).toEqual([]);
    harness.bridge!.dialogAnswer = "/mnt/new place ";
    fireEvent.click(button("选择目录"));
    await waitFor(() => expect(calls(harness, "update_storage_root_dir")).toEqual([{ storageRootDir: "/mnt/new place " }]));
    expect(harness.asked).toEqual([kMove("/data/korvel", "/mnt/new place ")]);
    expect(field().value).toBe("/mnt/new place ");
  });

  it.each([
    ["the back end's text", "存储目录由环境变量 KORVEL_STORAGE_DIR 指定，不能修改。", "更新数据保存路径失败：存储目录由环境变量 KORVEL_STORAGE_DIR 指定，不能修改。"],
    ["no text", "", "更新数据保存路径失败。"],
  ])("a refusal with %s is shown as such and refreshes nothing", async (_name, text, notice) => {
    const harness = renderSettings(storageBridge("/data/korvel", () => Promise.reject(text)));
    fireEvent.click(await screen.findByRole("button", { name: "恢复默认" }));
    await waitFor(() => expect(harness.notices).toEqual([`error/settings:${notice}`]));
    expect(harness.refreshes).toBe(0);
    expect(button("保存").disabled).toBe(false);
  });

  it("holds its buttons and reads 保存中... while the update runs", async () => {
    let done: (value: unknown) => void = () => {};
    renderSettings(storageBridge("/data/korvel", () => new Promise((resolve) => (done = resolve))));
    fireEvent.click(await screen.findByRole("button", { name: "恢复默认" }));
    await screen.findByRole("button", { name: "保存中..." });
    for (const name of ["打开目录", "选择目录", "保存中...", "恢复默认"]) expect(button(name).disabled).toBe(true);
    expect((screen.getByPlaceholderText("留空使用默认数据目录") as HTMLInputElement).disabled).toBe(true);
    await act(async () => done(shellState()));
    await screen.findByRole("button", { name: "保存" });
  });

  it.each([
    [null, "未解析", true],
    ["", "未解析", true],
    ["/data/korvel", "/data/korvel", false],
  ])("a resolved folder of %j reads %s, 打开目录 disabled %s", async (resolved, text, disabled) => {
    const harness = renderSettings(storageBridge(resolved));
    expect((await screen.findByTestId("storage-resolved")).textContent).toBe(`当前生效路径：${text}`);
    expect(button("打开目录").disabled).toBe(disabled);
    fireEvent.click(button("打开目录"));
    expect(harness.opened).toEqual(disabled ? [] : ["/data/korvel"]);
  });
});

describe("logs", () => {
  const logBridge = (over: Record<string, (args: Record<string, unknown>) => unknown> = {}) => ({
    get_desktop_shell_state: () => shellState(),
    get_log_dir_path: () => "/data/korvel/logs",
    open_log_dir: () => null,
    ...over,
  });

  it("shows where the logs are and opens the folder", async () => {
    const harness = renderSettings(logBridge());
    await screen.findByText("日志位置：/data/korvel/logs");
    fireEvent.click(button("打开日志目录"));
    await waitFor(() => expect(calls(harness, "open_log_dir")).toEqual([{}]));
    expect(harness.notices).toEqual([]);
  });

  it.each([
    ["its own text", "无法打开文件管理器", "无法打开文件管理器"],
    ["no text", { code: 1 }, "打开日志目录失败。"],
  ])("a failure to open the folder with %s shows %s", async (_name, reason, notice) => {
    const harness = renderSettings(logBridge({ open_log_dir: () => Promise.reject(reason) }));
    await screen.findByText("日志位置：/data/korvel/logs");
    fireEvent.click(button("打开日志目录"));
    await waitFor(() => expect(harness.notices).toEqual([`error/settings:${notice}`]));
  });

  it("keeps 打开日志目录 off while the log folder is unknown", async () => {
    renderSettings(logBridge({ get_log_dir_path: () => Promise.reject("no folder") }));
    await screen.findByText("日志");
    expect(button("打开日志目录").disabled).toBe(true);
    expect(screen.queryByText(/日志位置/)).toBeNull();
  });

  it.each([
    ["an empty path opens nothing", { message: "已导出 0 个日志文件到目录。", path: "" }, []],
    ["a path opens it", { message: "已导出 3 个日志文件到目录。", path: "/tmp/out/korvel-logs-1" }, ["/tmp/out/korvel-logs-1"]],
  ])("an export whose answer has %s", async (_name, answer, opened) => {
    const harness = renderSettings(logBridge({ export_logs: () => answer }));
    harness.bridge!.dialogAnswer = "/tmp/out";
    fireEvent.click(await screen.findByRole("button", { name: "导出日志" }));
    await waitFor(() => expect(harness.notices).toEqual([`success/settings:${answer.message}`]));
    expect(harness.bridge!.dialogCalls[0]).toMatchObject({ directory: true, title: "选择日志导出目录" });
    expect(calls(harness, "export_logs")).toEqual([{ targetDir: "/tmp/out" }]);
    expect(harness.opened).toEqual(opened);
  });

  it("sends nothing for a cancelled export and says 导出日志失败。 for a failure without text", async () => {
    let refuse: (reason: unknown) => void = () => {};
    const harness = renderSettings(logBridge({ export_logs: () => new Promise((_resolve, reject) => (refuse = reject)) }));
    harness.bridge!.dialogAnswer = null;
    fireEvent.click(await screen.findByRole("button", { name: "导出日志" }));
    await waitFor(() => expect(harness.bridge!.dialogCalls).toHaveLength(1));
    expect(calls(harness, "export_logs")).toEqual([]);

    harness.bridge!.dialogAnswer = "/tmp/out";
    fireEvent.click(button("导出日志"));
    await screen.findByRole("button", { name: "导出中..." });
    expect(button("打开日志目录").disabled).toBe(true);
    await act(async () => refuse(null));
    await waitFor(() => expect(harness.notices).toEqual(["error/settings:导出日志失败。"]));
    expect(button("导出日志").disabled).toBe(false);
  });
});

describe("browser preview", () => {
  it("shows the fixed defaults, and 选择目录 only explains itself", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const harness = renderSettings();
    const states = await Promise.all(
      ["关闭时最小化到托盘", "启动时最小化", "开机启动"].map(async (name) =>
        (await screen.findByRole("switch", { name })).getAttribute("aria-checked"),
      ),
    );
    expect(states).toEqual(["true", "false", "false"]);
    expect(screen.getByTestId("storage-resolved").textContent).toBe("当前生效路径：未解析");
    expect(button("打开日志目录").disabled).toBe(true);
    fireEvent.click(button("选择目录"));
    await waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(harness.notices).toEqual([]);
    expect(harness.refreshes).toBe(0);
  });
});
