import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LibraryScreen } from "./components/library-screen";

// The frame asks whether its address answers; here every address does, and nothing leaves the machine.
beforeEach(() => vi.stubGlobal("fetch", vi.fn(async () => new Response(""))));

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("the library screen", () => {
  it("embeds the resource hub with its permissions, on white", () => {
    const { container } = render(<LibraryScreen address="https://hub.example.test/" />);
    const frame = container.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe("https://hub.example.test/");
    expect(frame.getAttribute("title")).toBe("资源库");
    expect(frame.getAttribute("allow")).toBe("clipboard-read; clipboard-write; fullscreen; web-share");
    expect(frame.hasAttribute("allowfullscreen")).toBe(true);
    expect(frame.getAttribute("referrerpolicy")).toBe("strict-origin-when-cross-origin");
    expect(container.textContent).toContain("正在加载资源库…");
  });

  it("takes the hub's address from the build configuration", () => {
    vi.stubEnv("VITE_KORVEL_RESOURCE_HUB_URL", "https://hub.build.test/");
    const { container } = render(<LibraryScreen />);
    expect(container.querySelector("iframe")!.getAttribute("src")).toBe("https://hub.build.test/");
  });

  it("shows the frame's failed state when the build names no hub, and a reload keeps it there", () => {
    vi.stubEnv("VITE_KORVEL_RESOURCE_HUB_URL", "");
    const { container } = render(<LibraryScreen />);
    expect(container.querySelector("iframe")).toBeNull();
    expect(container.textContent).toContain("资源加载失败或超时");
    fireEvent.click(screen.getByText("重新加载"));
    expect(container.textContent).toContain("资源加载失败或超时");
    expect(container.querySelector("iframe")).toBeNull();
  });

  it("says the hub is slow after 8 s, fails after 25 s without loading, and reloads from its failed state", async () => {
    vi.useFakeTimers();
    const { container } = render(<LibraryScreen address="https://hub.example.test/" />);
    await advance(8000);
    expect(container.textContent).toContain("资源库加载较慢，请稍候…");
    await advance(17_000);
    expect(container.textContent).toContain("资源加载失败或超时");
    const first = container.querySelector("iframe");
    fireEvent.click(screen.getByText("重新加载"));
    expect(container.querySelector("iframe")).not.toBe(first);
    expect(container.textContent).toContain("正在加载资源库…");
  });
});
