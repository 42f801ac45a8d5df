import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../../test/fake-bridge";
import { useModDownloadEvents } from "./use-mod-download-events";

describe("the download failure notice", () => {
  it.each([
    ["下载已取消", []],
    ["分片下载失败: 服务器没有按请求的字节范围应答", [["下载失败：分片下载失败: 服务器没有按请求的字节范围应答", "error", "mod", 3500]]],
    ["下载已取消 ", [["下载失败：下载已取消 ", "error", "mod", 3500]]],
  ])("for %j shows %j", async (message, notices) => {
    const bridge = installFakeBridge();
    const notify = vi.fn();
    const client = new QueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    renderHook(() => useModDownloadEvents({ notify, renewImageNonce: () => {}, refreshLibrary: async () => {}, onImported: () => {} }), { wrapper });
    await act(async () => {});
    act(() => bridge.push("mod-download-error", { taskId: "dl-1", message }));
    expect(notify.mock.calls).toEqual(notices);
  });
});
