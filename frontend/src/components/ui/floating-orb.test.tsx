import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FloatingOrb, startOrbPosition } from "./floating-orb";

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

describe("floating buttons started in a hidden window", () => {
  const resizeTo = (width: number, height: number) =>
    act(() => {
      Object.assign(window, { innerWidth: width, innerHeight: height });
      window.dispatchEvent(new Event("resize"));
    });
  const place = (orb: HTMLElement) => [orb.style.left, orb.style.top];

  it("a button never moved takes its dock slot once the window has a size, and a moved one stays put", () => {
    Object.assign(window, { innerWidth: 0, innerHeight: 0 });
    const view = render(
      <>
        <FloatingOrb storageKey="korvel.test.docked" title="t" ariaLabel="停靠按钮" dock={{ slot: 0, count: 3 }} onOpen={() => {}}>
          问
        </FloatingOrb>
        <FloatingOrb storageKey="korvel.test.plain" title="t" ariaLabel="普通按钮" right={178} onOpen={() => {}}>
          AI
        </FloatingOrb>
      </>,
    );
    const docked = screen.getByLabelText("停靠按钮");
    const plain = screen.getByLabelText("普通按钮");
    // Nothing is remembered of a place taken in an empty viewport.
    expect(localStorage.getItem("korvel.test.docked")).toBeNull();
    expect(sessionStorage.getItem("korvel.orbDocked.v1.korvel.test.docked")).toBeNull();
    resizeTo(1440, 880);
    expect(place(docked)).toEqual(["1364px", "620px"]);
    expect(place(plain)).toEqual(["1204px", "764px"]);
    expect(JSON.parse(localStorage.getItem("korvel.test.docked")!)).toEqual({ x: 1364, y: 620, v: 5 });
    expect(sessionStorage.getItem("korvel.orbDocked.v1.korvel.test.docked")).toBe("1");
    // A bigger window keeps an unmoved button by its corner; once dragged, a button is only kept inside.
    resizeTo(1600, 1000);
    expect(place(plain)).toEqual(["1364px", "884px"]);
    fireEvent.pointerDown(plain, { button: 0, clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(plain, { clientX: 0, clientY: 0, pointerId: 1 });
    fireEvent.pointerUp(plain, { pointerId: 1 });
    resizeTo(1440, 880);
    expect(place(plain)).toEqual(["1264px", "784px"]);
    view.unmount();
  });

  it("does not trust a place stored from an empty viewport", () => {
    Object.assign(window, { innerWidth: 1440, innerHeight: 880 });
    sessionStorage.setItem("korvel.orbDocked.v1.korvel.test.stale", "1");
    localStorage.setItem("korvel.test.stale", JSON.stringify({ x: 12, y: 44, v: 5 }));
    expect(startOrbPosition("korvel.test.stale", 22, 58, { slot: 1, count: 3 })).toEqual({ x: 1360, y: 764 });
    localStorage.setItem("korvel.test.stale", JSON.stringify({ x: 13, y: 44, v: 5 }));
    expect(startOrbPosition("korvel.test.stale", 22, 58, { slot: 1, count: 3 })).toEqual({ x: 13, y: 44 });
  });
});
