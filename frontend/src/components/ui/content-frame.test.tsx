import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ContentFrame } from "./content-frame";

afterEach(() => vi.useRealTimers());

const reachable = async () => true;

describe("content frame", () => {
  async function advance(ms: number) {
    await act(() => vi.advanceTimersByTimeAsync(ms));
  }

  it("says it is slow after 8 s and failed after 25 s without a load event, and reloads anew", async () => {
    vi.useFakeTimers();
    const view = render(<ContentFrame src="https://forum.example/" title="论坛" probe={reachable} />);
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
    const view = render(<ContentFrame src="https://forum.example/" title="论坛" probe={reachable} />);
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

  it("fails, with its reload, when the address answers nothing, whatever load events the browser fires", async () => {
    vi.useFakeTimers();
    let answer: (reached: boolean) => void = () => {};
    const probes: string[] = [];
    const probe = (src: string) => {
      probes.push(src);
      return new Promise<boolean>((resolve) => (answer = resolve));
    };
    const view = render(<ContentFrame src="http://127.0.0.1:9/" title="资源库" probe={probe} />);
    const frame = () => view.container.querySelector("iframe")!;
    // The browser's own error page fires a load event; without an answer from the address it is not ready.
    fireEvent.load(frame());
    await advance(1000);
    expect(frame().style.visibility).toBe("hidden");
    expect(view.container.textContent).toContain("正在加载...");
    await act(async () => answer(false));
    expect(view.container.textContent).toContain("资源加载失败或超时");
    expect(frame().style.visibility).toBe("hidden");
    fireEvent.click(screen.getByText("重新加载"));
    expect(probes).toEqual(["http://127.0.0.1:9/", "http://127.0.0.1:9/"]);
    expect(view.container.textContent).toContain("正在加载...");
    await act(async () => answer(true));
    fireEvent.load(frame());
    await advance(400);
    expect(frame().style.visibility).toBe("visible");
  });
});
