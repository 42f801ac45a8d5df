// The mods table as drawn: only the rows in view plus eight on each side, sort titles, categories, selection and
// dragging rows to change the load order.
import { fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetClientStateForTests } from "../../../client/core";
import type { ModRecord } from "../../../client/types";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { advance, testQueryClient, mod, renderMods, rowOf, shownNames } from "../test/mods-harness";
import { kDragHint, kNoDragHint } from "./mod-list";

let bridge: FakeBridge;
let list: ModRecord[];

beforeEach(() => {
  resetClientStateForTests(100);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.spyOn(console, "info").mockImplementation(() => {});
  list = ["a", "b", "c", "d", "e"].map((name) => mod(`${name}.zip`, { name: `Mod ${name.toUpperCase()}` }));
  bridge = installFakeBridge({ get_game_mods: () => list, log_mod_toggle_event: () => null });
});

afterEach(() => vi.useRealTimers());

async function showScreen(search = "") {
  const view = renderMods(testQueryClient(), undefined, search);
  await advance(50);
  return view;
}

const viewport = () => screen.getByTestId("mod-viewport");
const drawnRows = () => [...document.querySelectorAll<HTMLElement>(".mod-row")];
const reorders = () => bridge.calls.filter((call) => call.command === "reorder_mods").map((call) => call.args.orderedFileNames);

function drag(name: string, deltaY: number) {
  const row = rowOf(name);
  fireEvent.pointerDown(row, { button: 0, pointerId: 1, clientX: 10, clientY: 100 });
  fireEvent.pointerMove(window, { pointerId: 1, clientX: 10, clientY: 100 + deltaY / 2 });
  fireEvent.pointerUp(window, { pointerId: 1, clientX: 10, clientY: 100 + deltaY });
}

describe("mod table", () => {
  it("draws 5,000 mods as the rows in view plus eight on each side, and the right rows after scrolling", async () => {
    list = Array.from({ length: 5000 }, (_, index) => mod(`m${index}.zip`, { name: `Mod ${index}` }));
    await showScreen();
    expect(drawnRows()).toHaveLength(Math.ceil(560 / 50) + 8);
    viewport().scrollTop = 120_000;
    fireEvent.scroll(viewport());
    const rows = drawnRows();
    // ⌊120000/50⌋ − 8 = 2392 up to ⌈120560/50⌉ + 8 = 2420.
    expect(rows).toHaveLength(28);
    expect(rows[0].dataset.rowIndex).toBe("2392");
    expect(rows[0].style.top).toBe(`${2392 * 50}px`);
    expect(rows[0].querySelector(".mod-name")?.textContent).toBe("Mod 2392");
    expect(rows[0].querySelector(".mod-cell--order")?.textContent).toBe("2392");
    expect(rows.at(-1)?.querySelector(".mod-name")?.textContent).toBe("Mod 2419");
    expect(screen.getByTestId("mod-viewport").firstElementChild).toHaveProperty("style.height", `${5000 * 50}px`);
  });

  it("turns the sort of a column round, and a new column starts with its own first direction", async () => {
    list = [mod("a.zip", { name: "Alpha", sizeBytes: 10 }), mod("b.zip", { name: "Beta", sizeBytes: 2_000_000 })];
    await showScreen();
    fireEvent.click(screen.getByRole("button", { name: /大小/ }));
    expect(shownNames()).toEqual(["Beta", "Alpha"]);
    expect(screen.getByRole("button", { name: /大小/ }).textContent).toBe("大小1↓");
    expect(screen.getByRole("button", { name: /序列/ }).textContent).toBe("序列↕");
    expect(rowOf("Beta").querySelector(".mod-cell--size")?.textContent).toBe("1.91 MB");
    fireEvent.click(screen.getByRole("button", { name: /大小/ }));
    expect(shownNames()).toEqual(["Alpha", "Beta"]);
    expect(rowOf("Alpha").title).toBe(kNoDragHint);
  });

  it("filters by category, falls back to all when the category is gone, and shows the empty states", async () => {
    list = [mod("a.zip", { name: "Alpha", modType: "画质" }), mod("b.zip", { name: "Beta" })];
    const view = await showScreen();
    fireEvent.click(screen.getByRole("button", { name: "分类" }));
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(["全部分类", "画质", "未分类"]);
    fireEvent.click(screen.getByRole("option", { name: "画质" }));
    expect(shownNames()).toEqual(["Alpha"]);
    expect(rowOf("Alpha").title).toBe(kNoDragHint);
    view.setSearch("beta");
    await advance(20);
    expect(shownNames()).toEqual(["Beta"]);
    expect(screen.getByRole("button", { name: "分类" })).toBeTruthy();
    view.setSearch("nothing");
    await advance(20);
    expect(screen.getByText("在这里管理您游戏的MOD，启用、禁用和配置已安装的MOD。")).toBeTruthy();
  });

  it("selects all shown mods from the header and unselects them on a second click", async () => {
    await showScreen();
    const all = screen.getByRole("checkbox", { name: "全选" }) as HTMLInputElement;
    fireEvent.click(all);
    expect(drawnRows().every((row) => row.querySelector<HTMLInputElement>("input")!.checked)).toBe(true);
    expect(all.checked).toBe(true);
    fireEvent.click(all);
    expect(drawnRows().some((row) => row.querySelector<HTMLInputElement>("input")!.checked)).toBe(false);
  });
});

describe("mod table frame", () => {
  it("shows the loading view with the game's name until the list first answers", async () => {
    bridge.answers.set("get_game_mods", () => new Promise(() => {}));
    await showScreen();
    expect(screen.getByText("正在读取 MOD 列表...")).toBeTruthy();
    expect(screen.getAllByText("Bar Quest").length).toBeGreaterThan(0);
  });

  it("shows the first index's progress of this game on the loading card as it comes", async () => {
    bridge.answers.set("get_game_mods", () => new Promise(() => {}));
    await showScreen();
    expect(document.querySelector(".loading-card__detail")).toBeNull();
    bridge.push("mod-index-progress", { gameId: "g1", indexed: 0, total: 5000 });
    await advance(10);
    expect(screen.getByText("已索引 0/5000 个 MOD")).toBeTruthy();
    bridge.push("mod-index-progress", { gameId: "other", indexed: 7, total: 9 });
    await advance(10);
    expect(screen.getByText("已索引 0/5000 个 MOD")).toBeTruthy();
    bridge.push("mod-index-progress", { gameId: "g1", indexed: 100, total: 5000 });
    await advance(10);
    expect(screen.getByText("已索引 100/5000 个 MOD")).toBeTruthy();
    bridge.push("mod-index-progress", { gameId: "g1", indexed: 5000, total: 5000 });
    await advance(10);
    expect(screen.getByText("已索引 5000/5000 个 MOD")).toBeTruthy();
    expect(screen.getByText("正在读取 MOD 列表...")).toBeTruthy();
  });

  it("resizes a column by the pointer's movement, never below its smallest width; the name column gives way to the view", async () => {
    await showScreen();
    const table = document.querySelector<HTMLElement>(".mod-table")!;
    const handle = document.querySelector(".mod-cell--name .mod-resize")!;
    fireEvent.pointerDown(handle, { clientX: 500 });
    fireEvent.pointerMove(window, { clientX: 540 });
    expect(table.style.getPropertyValue("--mod-grid")).toBe("56px 116px minmax(180px, 360px) 120px 92px 96px 126px");
    fireEvent.pointerMove(window, { clientX: 0 });
    fireEvent.pointerUp(window, {});
    expect(table.style.getPropertyValue("--mod-grid")).toBe("56px 116px minmax(180px, 180px) 120px 92px 96px 126px");
  });
});

describe("dragging rows", () => {
  it("moves a row dragged two rows down after the row it lands on and saves the whole order", async () => {
    bridge.answers.set("reorder_mods", () => null);
    await showScreen();
    expect(rowOf("Mod A").title).toBe(kDragHint);
    drag("Mod A", 100);
    expect(shownNames()).toEqual(["Mod B", "Mod C", "Mod A", "Mod D", "Mod E"]);
    await advance(20);
    expect(reorders()).toEqual([["b.zip", "c.zip", "a.zip", "d.zip", "e.zip"]]);
  });

  it("a press that moves less than 6 px is a click, not a drag", async () => {
    await showScreen();
    drag("Mod A", 4);
    expect(shownNames()).toEqual(["Mod A", "Mod B", "Mod C", "Mod D", "Mod E"]);
    expect(reorders()).toEqual([]);
  });

  it("sends three quick drags as at most two saves: the first order and the newest", async () => {
    const answers: (() => void)[] = [];
    bridge.answers.set("reorder_mods", () => new Promise<null>((resolve) => answers.push(() => resolve(null))));
    await showScreen();
    drag("Mod A", 50);
    drag("Mod E", -200);
    drag("Mod C", 50);
    await advance(20);
    expect(reorders()).toHaveLength(1);
    answers[0]();
    await advance(20);
    expect(reorders()).toHaveLength(2);
    expect(reorders()[1]).toEqual(["e.zip", "b.zip", "a.zip", "d.zip", "c.zip"]);
    expect(shownNames()).toEqual(["Mod E", "Mod B", "Mod A", "Mod D", "Mod C"]);
  });

  it("restores the back end's order and says so when a save fails", async () => {
    bridge.answers.set("reorder_mods", () => Promise.reject("无法写入"));
    await showScreen();
    drag("Mod A", 100);
    await advance(50);
    expect(shownNames()).toEqual(["Mod A", "Mod B", "Mod C", "Mod D", "Mod E"]);
    expect(screen.getByTestId("notice").textContent).toBe("MOD 排序保存失败，已恢复原来的排序。");
  });

  it("drags a closed series with all its members after the mod it lands below", async () => {
    bridge.answers.set("reorder_mods", () => null);
    list = [
      mod("s1.zip", { name: "Part 1", groupId: "s", groupName: "合集", groupIndex: 1 }),
      mod("s2.zip", { name: "Part 2", groupId: "s", groupName: "合集", groupIndex: 2 }),
      mod("a.zip", { name: "Mod A" }),
      mod("b.zip", { name: "Mod B" }),
    ];
    await showScreen();
    expect(shownNames()).toEqual(["合集", "Mod A", "Mod B"]);
    drag("合集", 100);
    await advance(20);
    expect(reorders()).toEqual([["a.zip", "b.zip", "s1.zip", "s2.zip"]]);
    // A real click begins with a press.
    fireEvent.pointerDown(rowOf("合集"), { button: 0, pointerId: 2 });
    fireEvent.pointerUp(window, { pointerId: 2 });
    fireEvent.click(rowOf("合集"));
    expect(shownNames()).toEqual(["Mod A", "Mod B", "合集", "Part 1", "Part 2"]);
  });
});
