import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../../test/fake-bridge";
import { resetAccentThemeForTests } from "../accent-theme";
import { AccentPicker } from "./accent-picker";
import { AppearancePanel, type AppearancePanelProps, type SettingsChanges } from "./appearance-panel";

beforeEach(() => resetAccentThemeForTests());

function renderPanel(over: Partial<AppearancePanelProps> = {}) {
  const updates: SettingsChanges[] = [];
  const overrides: (number | null)[] = [];
  function Panel() {
    const [override, setOverride] = useState<number | null>(null);
    return (
      <AppearancePanel
        backgroundPath={null}
        isVideo={false}
        opacity={0.6}
        textMode="auto"
        muted
        tone="light"
        busy={false}
        onUpdate={(changes) => void updates.push(changes)}
        {...over}
        override={override}
        onOverride={(value) => {
          overrides.push(value);
          setOverride(value);
        }}
      />
    );
  }
  render(<Panel />);
  return { updates, overrides };
}

const button = (name: string) => screen.getByRole("button", { name });

describe("appearance panel", () => {
  it("sends the chosen file, and nothing for a cancelled dialog", async () => {
    const bridge = installFakeBridge();
    const { updates } = renderPanel();
    expect(screen.queryByText("清除")).toBeNull();
    bridge.dialogAnswer = null;
    fireEvent.click(button("选择背景"));
    await vi.waitFor(() => expect(bridge.dialogCalls).toHaveLength(1));
    bridge.dialogAnswer = "/home/u/Pictures/wall.png";
    fireEvent.click(button("选择背景"));
    await vi.waitFor(() => expect(updates).toEqual([{ backgroundImagePath: "/home/u/Pictures/wall.png" }]));
    expect(bridge.dialogCalls[1]).toMatchObject({
      title: "选择桌面背景",
      multiple: false,
      filters: [{ name: "Background media", extensions: ["png", "jpg", "jpeg", "webp", "bmp", "gif", "mp4", "m4v", "webm"] }],
    });
  });

  it("outside the desktop shell only explains itself", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { updates } = renderPanel();
    fireEvent.click(button("选择背景"));
    await vi.waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(updates).toEqual([]);
  });

  it("clears a set background with the empty text and holds its buttons while busy", () => {
    const first = renderPanel({ backgroundPath: "/bg/a.png" });
    fireEvent.click(button("清除"));
    expect(first.updates).toEqual([{ backgroundImagePath: "" }]);
    expect(button("更换背景")).toBeTruthy();
    first.updates.length = 0;
    document.body.innerHTML = "";
    renderPanel({ backgroundPath: "/bg/a.png", busy: true });
    for (const name of ["更换背景", "清除", "自动", "浅色文字", "深色文字"]) expect((button(name) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [true, "声音已关", "打开视频声音", false],
    [false, "声音已开", "关闭视频声音", true],
  ])("a video muted %s shows %s and its switch %s sends the opposite", (muted, text, label, next) => {
    const { updates } = renderPanel({ backgroundPath: "/bg/loop.mp4", isVideo: true, muted });
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: label }));
    expect(updates).toEqual([{ backgroundMediaMuted: next }]);
  });

  it("has no sound row for a picture", () => {
    renderPanel({ backgroundPath: "/bg/a.png" });
    expect(screen.queryByText("视频声音")).toBeNull();
  });

  it.each([
    ["auto", "dark", "自动 · 深色文字", "自动"],
    ["auto", "light", "自动 · 浅色文字", "自动"],
    ["dark-text", "dark", "深色文字", "深色文字"],
    ["light-text", "light", "浅色文字", "浅色文字"],
    ["sideways", "light", "自动 · 浅色文字", "自动"],
  ] as const)("text mode %s with tone %s notes %s and highlights %s", (textMode, tone, note, pressed) => {
    const { updates } = renderPanel({ textMode, tone });
    expect(screen.getByTestId("text-mode-note").textContent).toBe(note);
    const group = screen.getByRole("group", { name: "文字对比模式" });
    const highlighted = Array.from(group.querySelectorAll("button[aria-pressed=true]")).map((node) => node.textContent);
    expect(highlighted).toEqual([pressed]);
    fireEvent.click(group.querySelector("button:last-child")!);
    expect(updates).toEqual([{ backgroundTextMode: "dark-text" }]);
  });

  it("moves the live strength while dragged and sends one update on release", () => {
    const { updates, overrides } = renderPanel({ opacity: 0.1 });
    const slider = screen.getByRole("slider", { name: "可读性保护强度" }) as HTMLInputElement;
    expect(screen.getByText("10%")).toBeTruthy();
    expect(slider.value).toBe("15");
    fireEvent.change(slider, { target: { value: "40" } });
    fireEvent.change(slider, { target: { value: "15" } });
    expect(screen.getByText("15%")).toBeTruthy();
    expect(updates).toEqual([]);
    fireEvent.pointerUp(slider);
    expect(overrides).toEqual([0.4, 0.15, null]);
    expect(updates).toEqual([{ backgroundOpacity: 0.15 }]);
    // A release without a drag sends nothing.
    fireEvent.pointerUp(slider);
    expect(updates).toHaveLength(1);
  });
});

describe("accent picker", () => {
  it("lists the presets with the current one ticked, closes on a choice or a click outside", () => {
    localStorage.setItem("quorin-accent-preset", "custom");
    localStorage.setItem("quorin-accent-custom", "#808080");
    render(<AccentPicker />);
    const menu = screen.getByRole("button", { name: "自定义" });
    expect(screen.getByTitle("点击打开取色器，自定义整体背景色调").style.background).toBe("rgb(128, 128, 128)");
    fireEvent.click(menu);
    expect(screen.getByRole("option", { selected: true }).textContent).toContain("自定义");
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.click(menu);
    fireEvent.click(screen.getByRole("button", { name: "深蓝（默认）" }));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(localStorage.getItem("quorin-accent-preset")).toBe("blue");
    expect(screen.getByRole("button", { name: "深蓝（默认）" })).toBeTruthy();
    expect(screen.getByTitle("点击打开取色器，自定义整体背景色调").style.background).toBe("rgb(58, 166, 248)");
    expect(screen.getByText("点左侧色块打开取色器，可自定义任意背景色调")).toBeTruthy();
  });

  it("stores a picked colour as the custom preset", () => {
    const { container } = render(<AccentPicker />);
    fireEvent.change(container.querySelector("input[type=color]")!, { target: { value: "#12ab9f" } });
    expect(localStorage.getItem("quorin-accent-custom")).toBe("#12ab9f");
    expect(localStorage.getItem("quorin-accent-preset")).toBe("custom");
    expect(screen.getByRole("button", { name: "自定义" })).toBeTruthy();
  });
});
