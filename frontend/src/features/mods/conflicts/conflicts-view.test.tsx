import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../../../test/fake-bridge";
import { useConflictAlert } from "../hooks/use-conflict-alert";
import { conflictGroups, ConflictsView, type ConflictGroup } from "./conflicts-view";

function show(conflicts: ConflictGroup[], mods = [{ fileName: "a.zip", name: "Alpha" }, { fileName: "b.zip", name: "" }]) {
  let closed = 0;
  const toggles: boolean[] = [];
  render(
    <ConflictsView
      gameName="Foo"
      conflicts={conflicts}
      mods={mods}
      alertEnabled
      onToggleAlert={(next) => toggles.push(next)}
      onClose={() => (closed += 1)}
    />,
  );
  return { closed: () => closed, toggles };
}

const figure = (label: string) =>
  screen.getByText(label).parentElement?.querySelector(".conflicts-view__figure-value")?.textContent;

describe("the conflicts view", () => {
  it("lists the first 80 of 81 groups and says so", () => {
    const groups = Array.from({ length: 81 }, (_, i) => ({ owners: [`m${i}.zip`, "a.zip"], enabledOwners: [] }));
    show(groups);
    expect(within(screen.getByTestId("conflict-groups")).getAllByRole("listitem")).toHaveLength(80);
    expect(screen.getByText("结果较多，当前先显示前 80 组。可以根据 MOD 名逐步处理。")).toBeTruthy();
    expect(figure("冲突组")).toBe("81");
    expect(figure("涉及 MOD")).toBe("82");
  });

  it("tags and counts live groups, counts a mod once and names deleted mods by file", () => {
    const view = show([
      { owners: ["a.zip", "b.zip"], enabledOwners: ["a.zip", "b.zip"] },
      { owners: ["a.zip", "gone.zip"], enabledOwners: ["a.zip"] },
      { owners: ["a.zip", "b.zip", "gone.zip"], enabledOwners: [] },
    ]);
    const groups = within(screen.getByTestId("conflict-groups")).getAllByRole("listitem");
    expect(groups.map((group) => group.querySelector(".conflicts-view__tag")?.textContent)).toEqual([
      "多个已启用",
      "未同时启用",
      "未同时启用",
    ]);
    expect(groups[0].textContent).toContain("冲突 MOD 组 1");
    expect([...groups[1].querySelectorAll(".conflicts-view__chip")].map((chip) => chip.textContent)).toEqual([
      "Alpha（已启用）",
      "gone.zip",
    ]);
    // A mod without a name shows its file name.
    expect(groups[0].textContent).toContain("b.zip（已启用）");
    expect(figure("涉及 MOD")).toBe("3");
    expect(figure("正在启用的冲突")).toBe("1");
    expect(screen.queryByText(/结果较多/)).toBeNull();
    fireEvent.click(screen.getByText("我知道了"));
    fireEvent.click(screen.getByLabelText("关闭遮罩"));
    expect(view.closed()).toBe(2);
  });

  it("says when there is no conflict and flips the alert switch", () => {
    const view = show([]);
    expect(screen.getByText("没有发现 MOD 冲突。当前已启用 MOD 没有占用相同目标。")).toBeTruthy();
    expect(screen.getByText("已开启")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "红灯闪烁提醒" }));
    expect(view.toggles).toEqual([false]);
  });

  it("reads a malformed analysis as no conflicts", () => {
    expect(conflictGroups(null)).toEqual([]);
    expect(conflictGroups({ conflicts: [{ owners: ["a", 3] }] })).toEqual([{ owners: ["a"], enabledOwners: [] }]);
  });
});

describe("the conflict alert switch", () => {
  it("off stores 0 and silences the alert at once; on again fetches the analysis", async () => {
    const group = { owners: ["a.zip", "b.zip"], enabledOwners: ["a.zip", "b.zip"] };
    const bridge = installFakeBridge({
      analyze_game_mods: () => ({ conflicts: [group, group] }),
      get_persisted_conflicts: () => [],
    });
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } } });
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    );
    const { result } = renderHook(() => useConflictAlert("g1", true), { wrapper });
    await waitFor(() => expect(result.current.level).toBe("normal"));
    act(() => result.current.setEnabled(false));
    expect(result.current.level).toBe("none");
    expect(window.localStorage.getItem("korvel.conflictAlertEnabled")).toBe("0");
    client.removeQueries();
    const before = bridge.calls.length;
    act(() => result.current.setEnabled(true));
    expect(window.localStorage.getItem("korvel.conflictAlertEnabled")).toBe("1");
    await waitFor(() => expect(result.current.level).toBe("normal"));
    expect(bridge.calls.slice(before).map((call) => call.command)).toContain("analyze_game_mods");
  });
});
