import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetClientStateForTests } from "../../client/core";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { UpdateDialog, updateProgress } from "./components/update-dialog";
import {
  kCheckIntervalMs,
  kInitialUpdateState,
  useDesktopUpdate,
  type DesktopUpdateInfo,
  type DesktopUpdateState,
} from "./hooks/use-desktop-update";

beforeEach(() => {
  resetClientStateForTests(1);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  window.history.replaceState(null, "", "/");
});
afterEach(() => vi.useRealTimers());

const release = { version: "2.8.0", url: "https://updates.example/korvel-2.8.0.exe", pubDate: "2026-12-01T08:00:00Z", notes: " 修复 ", fileSize: 2_000 };
const checks = (bridge: FakeBridge) => bridge.calls.filter((call) => call.command === "check_desktop_update");
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

// The failure's text, with React's updates of the failed call applied.
async function failureOf(call: () => Promise<void>): Promise<string> {
  let text = "";
  await act(async () => {
    await call().then(
      () => (text = "resolved"),
      (error: Error) => (text = error.message),
    );
  });
  return text;
}

describe("desktop update checks", () => {
  it("checks 15 s after the version is known, then skips the 30-minute check while a release is offered", async () => {
    const bridge = installFakeBridge({ check_desktop_update: () => release });
    const { result } = renderHook(() => useDesktopUpdate("2.7.0"));
    await advance(14_999);
    expect(checks(bridge)).toHaveLength(0);
    await advance(1);
    expect(checks(bridge)).toEqual([{ command: "check_desktop_update", args: { currentVersion: "2.7.0" } }]);
    expect(result.current.state.status).toBe("available");
    expect(result.current.state.update).toEqual({
      currentVersion: "2.7.0",
      version: "2.8.0",
      url: release.url,
      date: release.pubDate,
      body: " 修复 ",
      fileSize: 2_000,
    });
    await advance(2 * kCheckIntervalMs);
    expect(checks(bridge)).toHaveLength(1);
  });

  it("keeps checking every 30 minutes while nothing is offered, and records a failed check", async () => {
    let answer: () => unknown = () => null;
    const bridge = installFakeBridge({ check_desktop_update: () => answer() });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = renderHook(() => useDesktopUpdate("2.7.0"));
    await advance(15_000);
    expect(result.current.state).toEqual(kInitialUpdateState);
    answer = () => Promise.reject("该功能尚未构建：check_desktop_update");
    await advance(kCheckIntervalMs);
    expect(checks(bridge)).toHaveLength(2);
    expect(result.current.state).toMatchObject({ status: "error", error: "该功能尚未构建：check_desktop_update", update: null });
    expect(warn).toHaveBeenCalledWith("[desktop-updater] update check failed", expect.anything());
  });

  it("offers a made-up release in the browser preview when the address asks for one", async () => {
    window.history.replaceState(null, "", "/?desktopUpdatePreview=%203.0.0%20");
    const { result } = renderHook(() => useDesktopUpdate("preview"));
    await advance(300);
    expect(result.current.state.status).toBe("available");
    expect(result.current.state.update).toMatchObject({ version: "3.0.0", currentVersion: "preview", fileSize: 38_600_000 });
    expect(await failureOf(() => result.current.install())).toBe("浏览器预览不能安装桌面更新。");
  });
});

describe("desktop update install", () => {
  async function offered() {
    const hook = renderHook(() => useDesktopUpdate("2.7.0"));
    await advance(15_000);
    expect(hook.result.current.state.status).toBe("available");
    return hook;
  }

  it("fails with the withdrawal text when the release is gone, and no longer offers it", async () => {
    const bridge = installFakeBridge({ check_desktop_update: () => release });
    const { result } = await offered();
    bridge.answers.set("check_desktop_update", () => null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await failureOf(() => result.current.install())).toBe("该版本已撤回或当前已经是最新版本。");
    expect(result.current.state).toMatchObject({ status: "error", update: null, error: "该版本已撤回或当前已经是最新版本。" });
    expect(bridge.calls.some((call) => call.command === "download_and_install_desktop_update")).toBe(false);
  });

  it("follows the progress of its own install only, and stays installing after the installer started", async () => {
    const bridge = installFakeBridge({ check_desktop_update: () => ({ ...release, fileSize: null }) });
    const { result } = await offered();
    // Progress of an install this page did not start is not applied.
    act(() => bridge.push("desktop://update-download-progress", { downloadedBytes: 5, totalBytes: 10 }));
    expect(result.current.state.downloadedBytes).toBe(0);

    let finish: (value: unknown) => void = () => {};
    bridge.answers.set("download_and_install_desktop_update", () => new Promise((resolve) => (finish = resolve)));
    let done: Promise<void> = Promise.resolve();
    await act(async () => {
      done = result.current.install();
    });
    expect(bridge.calls.at(-1)).toEqual({
      command: "download_and_install_desktop_update",
      args: { url: release.url, version: "2.8.0", expectedSize: null },
    });
    act(() => bridge.push("desktop://update-download-progress", { downloadedBytes: 3_145_728 }));
    expect(result.current.state).toMatchObject({ status: "downloading", downloadedBytes: 3_145_728, totalBytes: null });
    expect(updateProgress(result.current.state)).toEqual({ label: "正在下载更新...", value: "3.00 MB", barPercent: 12 });
    act(() => bridge.push("desktop://update-download-progress", { downloadedBytes: 512, totalBytes: 0 }));
    expect(updateProgress(result.current.state)).toEqual({ label: "正在下载更新...", value: "512 B", barPercent: 12 });
    act(() => bridge.push("desktop://update-download-progress", { downloadedBytes: 333, totalBytes: 1000 }));
    expect(updateProgress(result.current.state)?.value).toBe("33%");
    act(() => bridge.push("desktop://update-installing", null));
    expect(updateProgress(result.current.state)).toEqual({ label: "正在启动安装程序...", value: "100%", barPercent: 100 });
    await act(async () => {
      finish(null);
      await done;
    });
    expect(result.current.state.status).toBe("installing");
    expect(bridge.listenerCount("desktop://update-download-progress")).toBe(0);
    expect(bridge.listenerCount("desktop://update-installing")).toBe(0);
  });

  it("keeps the release offered with the back end's text when the install fails", async () => {
    const bridge = installFakeBridge({ check_desktop_update: () => release });
    const { result } = await offered();
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await failureOf(() => result.current.install())).toBe("该功能尚未构建：download_and_install_desktop_update");
    expect(result.current.state).toMatchObject({
      status: "available",
      error: "该功能尚未构建：download_and_install_desktop_update",
    });
    expect(bridge.listenerCount("desktop://update-download-progress")).toBe(0);
  });
});

describe("update dialog", () => {
  const update: DesktopUpdateInfo = { currentVersion: "2.7.0", version: "2.8.0", url: "u", date: null, body: "  ", fileSize: 3_000_000 };
  const state = (change: Partial<DesktopUpdateState>): DesktopUpdateState => ({ ...kInitialUpdateState, status: "available", update, ...change });

  it("cannot be closed while an install runs", () => {
    const onClose = vi.fn();
    render(<UpdateDialog state={state({ status: "downloading" })} blocked={false} onInstall={() => {}} onClose={onClose} />);
    expect(screen.queryByLabelText("关闭遮罩")).toBeNull();
    expect((screen.getByLabelText("关闭") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("下载中...") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("稍后更新") as HTMLButtonElement).disabled).toBe(true);
  });

  it("refuses the install while mod file work runs and shows the last error", () => {
    render(<UpdateDialog state={state({ error: "磁盘已满" })} blocked onInstall={() => {}} onClose={() => {}} />);
    expect(screen.getByText(/当前有 MOD 文件任务正在执行/)).toBeTruthy();
    expect((screen.getByText("下载并安装") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("更新失败：磁盘已满")).toBeTruthy();
    expect(screen.getByText("本次版本包含功能优化和问题修复。")).toBeTruthy();
    expect(screen.getByText("当前版本 V2.7.0 · 2.86 MB")).toBeTruthy();
  });

  it("closes from the backdrop when idle", () => {
    const onClose = vi.fn();
    render(<UpdateDialog state={state({})} blocked={false} onInstall={() => {}} onClose={onClose} />);
    fireEvent.click(screen.getByLabelText("关闭遮罩"));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
