// The header's look for mod files that changed outside the program.
import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../../../test/fake-bridge";
import { testQueryClient } from "../test/mods-harness";
import { detectNewMods, readGameMods, writeGameMods } from "./mod-queries";

const mods = (count: number) => Array.from({ length: count }, (_, index) => ({ fileName: `m${index}.zip` }));

describe("detect new mods", () => {
  it.each([
    [3, 5, "检测完成，新增 2 个 MOD。"],
    [3, 2, "检测完成，移除了 1 个失效条目。"],
    [3, 3, "检测完成，未发现新 MOD 文件。"],
  ])("from %i to %i mods says %j", async (before, after, message) => {
    installFakeBridge({ get_game_mods_deep: () => mods(after) });
    const client = testQueryClient();
    writeGameMods(client, "g1", mods(before));
    const notices: string[] = [];
    let nonces = 0;
    await detectNewMods(client, "g1", { notify: (text) => notices.push(text), renewImageNonce: () => void nonces++ });
    expect(notices).toEqual(["正在检测是否有新增的 MOD 文件，请稍候...", message]);
    expect(readGameMods(client, "g1")).toHaveLength(after);
    expect(nonces).toBe(1);
  });

  it("says the fixed text when reading the folder fails", async () => {
    installFakeBridge({ get_game_mods_deep: () => Promise.reject("磁盘错误") });
    const notices: [string, string][] = [];
    await detectNewMods(testQueryClient(), "g1", {
      notify: (text, tone) => notices.push([text, tone]),
      renewImageNonce: () => {},
    });
    expect(notices.at(-1)).toEqual(["刷新 MOD 列表失败。", "error"]);
  });
});
