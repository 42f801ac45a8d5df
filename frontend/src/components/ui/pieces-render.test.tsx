import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CardPicture } from "./card-picture";
import { ContentFrame } from "./content-frame";
import { FloatingOrb, startOrbPosition } from "./floating-orb";
import { MovableModal } from "./movable-modal";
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

describe("movable modal", () => {
  it("follows a drag of its header but stays 12 px inside the window, and goes back to the centre on resize", () => {
    Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
    const onClose = vi.fn();
    const view = render(
      <MovableModal title="标题" width={400} onClose={onClose}>
        内容
      </MovableModal>,
    );
    const box = view.container.querySelector<HTMLElement>(".movable-modal")!;
    // Centred: 300..700 across, 300..500 down.
    box.getBoundingClientRect = () => ({ left: 300, top: 300, right: 700, bottom: 500, width: 400, height: 200, x: 300, y: 300, toJSON: () => ({}) });
    const header = view.container.querySelector(".movable-modal__header")!;
    fireEvent.pointerDown(header, { button: 0, clientX: 500, clientY: 310, pointerId: 1 });
    fireEvent.pointerMove(header, { clientX: 120, clientY: 330, pointerId: 1 });
    expect(box.style.transform).toBe("translate(-288px, 20px)");
    fireEvent.pointerMove(header, { clientX: 900, clientY: 900, pointerId: 1 });
    expect(box.style.transform).toBe("translate(288px, 288px)");
    fireEvent.pointerUp(header, { pointerId: 1 });
    fireEvent.pointerMove(header, { clientX: 500, clientY: 310, pointerId: 1 });
    expect(box.style.transform).toBe("translate(288px, 288px)");
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(box.style.transform).toBe("translate(0px, 0px)");
    // The close button never starts a drag.
    const close = screen.getByLabelText("关闭");
    fireEvent.pointerDown(close, { button: 0, clientX: 690, clientY: 310, pointerId: 2 });
    fireEvent.pointerMove(close, { clientX: 100, clientY: 100, pointerId: 2 });
    expect(box.style.transform).toBe("translate(0px, 0px)");
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("floating button presses", () => {
  it("opens on a press that moves 4 px or less, and a longer move drags without opening", () => {
    Object.assign(window, { innerWidth: 1440, innerHeight: 900 });
    const onOpen = vi.fn();
    const view = render(
      <FloatingOrb storageKey="korvel.test.press" title="t" ariaLabel="测试按钮" onOpen={onOpen}>
        问
      </FloatingOrb>,
    );
    const orb = screen.getByLabelText("测试按钮");
    expect(orb.style.left).toBe("1360px");
    fireEvent.pointerDown(orb, { button: 0, clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(orb, { clientX: 103, clientY: 102, pointerId: 1 });
    fireEvent.pointerUp(orb, { pointerId: 1 });
    fireEvent.click(orb);
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(orb.style.left).toBe("1360px");

    fireEvent.pointerDown(orb, { button: 0, clientX: 100, clientY: 100, pointerId: 2 });
    fireEvent.pointerMove(orb, { clientX: 60, clientY: 70, pointerId: 2 });
    fireEvent.pointerUp(orb, { pointerId: 2 });
    fireEvent.click(orb);
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect([orb.style.left, orb.style.top]).toEqual(["1320px", "754px"]);
    expect(JSON.parse(localStorage.getItem("korvel.test.press")!)).toEqual({ x: 1320, y: 754, v: 5 });

    // A click from the keyboard, with no press before it, opens.
    fireEvent.click(orb);
    expect(onOpen).toHaveBeenCalledTimes(2);
    view.unmount();
  });
});
