import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { conflictAlertLevel, ToolbarButton } from "./toolbar-button";

describe("conflict alert level", () => {
  it.each([
    [false, 9, "none"],
    [true, 0, "none"],
    [true, 1, "low"],
    [true, 2, "normal"],
    [true, 4, "normal"],
    [true, 5, "high"],
  ] as const)("enabled %s with %s conflicts is %s", (enabled, count, level) =>
    expect(conflictAlertLevel(enabled, count)).toBe(level));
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
