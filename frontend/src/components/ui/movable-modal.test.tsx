import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MovableModal } from "./movable-modal";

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
