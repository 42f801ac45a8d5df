// The form that names a profile: the dated default and the locked buttons while saving.
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SaveProfileDialog } from "./components/save-profile-dialog";

afterEach(() => vi.useRealTimers());

describe("profile name dialog", () => {
  it("proposes the game's name with the UTC date and saves a blank name under it", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-05T23:30:00Z"));
    const confirm = vi.fn();
    render(<SaveProfileDialog gameName="Foo" modCount={7} enabledCount={3} busy={false} onSave={confirm} onClose={() => {}} />);
    expect(screen.getByText("当前 7 个 MOD，已启用 3 个。默认：Foo_MOD方案_2026-03-05")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("留空将使用默认命名"), { target: { value: "   " } });
    fireEvent.click(screen.getByText("保存方案"));
    fireEvent.change(screen.getByPlaceholderText("留空将使用默认命名"), { target: { value: "  我的方案 " } });
    fireEvent.click(screen.getByText("保存方案"));
    expect(confirm.mock.calls).toEqual([["Foo_MOD方案_2026-03-05"], ["我的方案"]]);
  });

  it("locks both buttons while saving", () => {
    render(<SaveProfileDialog gameName="Foo" modCount={0} enabledCount={0} busy onSave={() => {}} onClose={() => {}} />);
    expect((screen.getByText("保存中...") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("取消") as HTMLButtonElement).disabled).toBe(true);
  });
});

