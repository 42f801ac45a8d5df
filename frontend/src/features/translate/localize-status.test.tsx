import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocalizeStatus } from "./localize-status";
import { resetEngineForTests, setLocalizeBatch, setLocalizeIdle, translateText } from "./offline-engine";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  resetEngineForTests();
  vi.useRealTimers();
});

const status = () => screen.queryByTestId("localize-status");

describe("the translation status", () => {
  it("stays hidden while the engine starts and shows once translation runs", async () => {
    let answer: (text: string) => void = () => {};
    resetEngineForTests(async () => ({ translate: () => new Promise<string>((resolve) => (answer = resolve)), delete: () => {} }));
    render(<LocalizeStatus />);
    const first = translateText("Better UI");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(status()).toBeNull();
    act(() => answer("更好的界面"));
    await act(() => first);
    expect(status()).toBeNull();
    void translateText("Better Lighting");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(status()?.textContent).toContain("翻译中…（已完成 1 句）");
    act(() => setLocalizeBatch({ total: 4, current: 1, fileName: "BetterUI.zip", detail: "翻译名称…" }));
    expect(status()?.textContent).toContain("本地翻译进行中");
    expect(status()?.textContent).toContain("BetterUI.zip");
    expect(status()?.textContent).toContain("1/4");
    act(() => setLocalizeIdle(null));
    expect(status()).toBeNull();
  });

  it("shows a failure for 8 seconds and then clears it", async () => {
    render(<LocalizeStatus />);
    act(() => setLocalizeIdle("测试中没有离线翻译引擎"));
    expect(status()?.textContent).toContain("本地翻译失败");
    expect(status()?.textContent).toContain("测试中没有离线翻译引擎");
    await act(() => vi.advanceTimersByTimeAsync(7_900));
    expect(status()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(status()).toBeNull();
  });
});
