// Changes of the load order made in the page, and their saves one at a time per game.
import { describe, expect, it } from "vitest";
import type { ModRecord } from "../../../client/types";
import { currentOrderNames } from "../list/mod-view";
import { dragTargetIndex, dropMod, dropSeries, movePositionError, moveToPosition, parseMovePosition } from "./load-order";
import { kOrderSaveFailed, OrderSaver, type OrderSaverDeps } from "./order-saver";

const order = ["a", "b", "c", "d", "e"];

describe("drops", () => {
  it("places a mod dragged down right after the row it was dropped on, and one dragged up right before", () => {
    expect(dropMod(order, "a", "c", "after")).toEqual(["b", "c", "a", "d", "e"]);
    expect(dropMod(order, "d", "b", "before")).toEqual(["a", "d", "b", "c", "e"]);
    expect(dropMod(order, "a", "a", "after")).toBeNull();
    expect(dropMod(order, "gone", "a", "after")).toBeNull();
  });

  it("moves a series in one piece, in its series order, to just after the mod it was dropped below", () => {
    expect(dropSeries(["s2", "a", "s1", "b", "c"], ["s1", "s2"], "b", "after")).toEqual(["a", "b", "s2", "s1", "c"]);
    expect(dropSeries(order, ["b", "d"], "a", "before")).toEqual(["b", "d", "a", "c", "e"]);
    expect(dropSeries(order, ["b", "d"], "d", "after")).toBeNull();
    expect(dropSeries(order, [], "a", "after")).toBeNull();
  });

  it("counts rows moved when the pointer ends over no other row", () => {
    expect(dragTargetIndex(1, null, 104, 5, 50)).toBe(3);
    expect(dragTargetIndex(1, null, -400, 5, 50)).toBe(0);
    expect(dragTargetIndex(1, null, 4000, 5, 50)).toBe(4);
    expect(dragTargetIndex(1, 1, 120, 5, 50)).toBe(3);
    expect(dragTargetIndex(1, 4, 0, 5, 50)).toBe(4);
  });
});

describe("move to a position", () => {
  it.each(["0", "1.5", "6", "", "abc", "-1", "1e0x"])("refuses %j for five mods", (input) => {
    expect(parseMovePosition(input, 5)).toBeNull();
  });

  it.each([
    ["1", 1],
    [" 5 ", 5],
  ])("takes %j", (input, position) => expect(parseMovePosition(input, 5)).toBe(position));

  it("names the allowed range in its error", () => expect(movePositionError(5)).toBe("请输入 1 到 5 的整数。"));

  it("puts the mod first among the non-prerequisite mods with 1 and last with the count", () => {
    const mods: ModRecord[] = ["p", "a", "b", "c"].map((fileName) => ({
      fileName,
      modType: fileName === "p" ? "前置" : "",
    }));
    const current = currentOrderNames(mods, null);
    expect(currentOrderNames(mods, moveToPosition(current, "c", 1))).toEqual(["p", "c", "a", "b"]);
    expect(moveToPosition(current, "a", 4)).toEqual(["p", "b", "c", "a"]);
    expect(moveToPosition(current, "a", 2)).toBeNull();
  });
});

function fakeSaver(fail: (call: number) => boolean = () => false) {
  const calls: string[][] = [];
  const resolvers: (() => void)[] = [];
  const log: string[] = [];
  const deps: OrderSaverDeps = {
    reorder: (_gameId, names) => {
      calls.push(names);
      const call = calls.length;
      return new Promise((resolve, reject) => resolvers.push(() => (fail(call) ? reject("写入失败") : resolve(null))));
    },
    loadList: async () => [{ fileName: "b" }, { fileName: "a" }],
    storeList: (_gameId, mods) => log.push(`list ${mods.map((m) => m.fileName).join(",")}`),
    setDisplayOrder: (_gameId, names) => log.push(`order ${names?.join(",") ?? "none"}`),
    notifyError: (message) => log.push(`error ${message}`),
  };
  return { saver: new OrderSaver(deps), calls, resolvers, log };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("order saves", () => {
  it("sends three quick orders as the first and then only the newest", async () => {
    const { saver, calls, resolvers } = fakeSaver();
    void saver.save("g1", ["1"]);
    void saver.save("g1", ["2"]);
    void saver.save("g1", ["3"]);
    expect(calls).toEqual([["1"]]);
    resolvers[0]();
    await settle();
    expect(calls).toEqual([["1"], ["3"]]);
    resolvers[1]();
    await settle();
    expect(calls).toHaveLength(2);
    // Another game saves beside it.
    void saver.save("g2", ["x"]);
    expect(calls).toHaveLength(3);
  });

  it("puts back the back end's order after a failed save and drops what was queued meanwhile", async () => {
    const { saver, calls, resolvers, log } = fakeSaver((call) => call === 1);
    void saver.save("g1", ["1"]);
    void saver.save("g1", ["2"]);
    resolvers[0]();
    await settle();
    expect(calls).toEqual([["1"]]);
    expect(log).toEqual(["list b,a", "order b,a", `error ${kOrderSaveFailed}`]);
  });
});
