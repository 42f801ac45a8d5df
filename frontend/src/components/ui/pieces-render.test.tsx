import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CardPicture } from "./card-picture";
import { ContentFrame } from "./content-frame";
import { startOrbPosition } from "./floating-orb";
import { ToolbarButton } from "./toolbar-button";

afterEach(() => vi.useRealTimers());

describe("card picture", () => {
  it("loads lazily without a referrer, and falls back to the placeholder when missing or broken", () => {
    const view = render(<CardPicture src="https://cdn.example/a.png" />);
    const image = view.container.querySelector("img")!;
    expect(image.getAttribute("loading")).toBe("lazy");
    expect(image.getAttribute("referrerpolicy")).toBe("no-referrer");
    fireEvent.error(image);
    expect(view.container.querySelector("img")).toBeNull();
    expect(view.container.textContent).toBe("🧩");
    // Another address is tried again.
    view.rerender(<CardPicture src="https://cdn.example/b.png" />);
    expect(view.container.querySelector("img")?.getAttribute("src")).toBe("https://cdn.example/b.png");
    view.rerender(<CardPicture src={null} />);
    expect(view.container.textContent).toBe("🧩");
  });
});

describe("content frame", () => {
  async function advance(ms: number) {
    await act(() => vi.advanceTimersByTimeAsync(ms));
  }

  it("says it is slow after 8 s and failed after 25 s without a load event, and reloads anew", async () => {
    vi.useFakeTimers();
    const view = render(<ContentFrame src="https://forum.example/" title="论坛" />);
    expect(view.container.textContent).toContain("正在加载...");
    expect(screen.queryByText("重新加载")).toBeNull();
    await advance(7999);
    expect(view.container.textContent).not.toContain("加载较慢，请稍候…");
    await advance(1);
    expect(view.container.textContent).toContain("加载较慢，请稍候…");
    expect(screen.getByText("重新加载")).toBeTruthy();
    await advance(17_000);
    expect(view.container.textContent).toContain("资源加载失败或超时");
    const firstFrame = view.container.querySelector("iframe");
    fireEvent.click(screen.getByText("重新加载"));
    expect(view.container.querySelector("iframe")).not.toBe(firstFrame);
    expect(view.container.textContent).toContain("正在加载...");
    expect(view.container.textContent).not.toContain("资源加载失败或超时");
  });

  it("turns ready the ready delay after the last load event", async () => {
    vi.useFakeTimers();
    const view = render(<ContentFrame src="https://forum.example/" title="论坛" />);
    const frame = () => view.container.querySelector("iframe")!;
    fireEvent.load(frame());
    await advance(300);
    fireEvent.load(frame());
    await advance(300);
    expect(frame().style.visibility).toBe("hidden");
    await advance(100);
    expect(frame().style.visibility).toBe("visible");
    expect(view.container.querySelector(".content-frame__overlay")).toBeNull();
    // A frame that is ready never turns into the time-out error.
    await advance(30_000);
    expect(view.container.textContent).not.toContain("资源加载失败或超时");
  });
});

describe("floating button start position", () => {
  it("docks once per program start, then remembers where the user put it", () => {
    Object.assign(window, { innerWidth: 1440, innerHeight: 900 });
    const dock = { slot: 0, count: 3 };
    expect(startOrbPosition("korvel.test.orb", 22, 58, dock)).toEqual({ x: 1364, y: 640 });
    expect(JSON.parse(localStorage.getItem("korvel.test.orb")!)).toEqual({ x: 1364, y: 640, v: 5 });
    expect(sessionStorage.getItem("korvel.orbDocked.v1.korvel.test.orb")).toBe("1");
    localStorage.setItem("korvel.test.orb", JSON.stringify({ x: 5000, y: 300, v: 5 }));
    expect(startOrbPosition("korvel.test.orb", 22, 58, dock)).toEqual({ x: 1370, y: 300 });
    localStorage.setItem("korvel.test.orb", JSON.stringify({ x: 100, y: 300, v: 4 }));
    expect(startOrbPosition("korvel.test.orb", 22, 58, dock)).toEqual({ x: 1360, y: 784 });
  });
});

describe("toolbar button", () => {
  it("warns of conflicts with its own title and dot, and a loading button is disabled without the dot", () => {
    const view = render(<ToolbarButton label="冲突检测" title="检查冲突" alertLevel="high" />);
    const button = view.container.querySelector("button")!;
    expect(button.title).toBe("检测到 MOD 冲突，点击查看详情");
    expect(button.querySelector(".toolbar-button__dot")).toBeTruthy();
    view.rerender(<ToolbarButton label="冲突检测" alertLevel="high" loading />);
    expect(button.disabled).toBe(true);
    expect(button.querySelector(".toolbar-button__dot")).toBeNull();
    view.rerender(<ToolbarButton label="冲突检测" title="检查冲突" />);
    expect(button.title).toBe("检查冲突");
  });
});
