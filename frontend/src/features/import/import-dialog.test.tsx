// The import dialog and its background import against the mock bridge.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { ImportDialog } from "./import-dialog";
import { installTargetText } from "./import-model";
import { useModImport } from "./use-mod-import";

const game = { id: "g1", name: "Foo" };
let notices: string[] = [];

function Harness() {
  const [open, setOpen] = useState(true);
  const modImport = useModImport({
    notify: (message) => void notices.push(message),
    fullRefresh: async () => {},
    renewImageNonce: () => {},
    trackModFileWork: (work) => work,
    closeDialog: () => setOpen(false),
  });
  return open ? <ImportDialog game={game} modImport={modImport} onClose={() => setOpen(false)} /> : <p>closed</p>;
}

function setup(inspection: (args: Record<string, unknown>) => unknown = (args) => ({ sourcePath: args.sourcePath })) {
  notices = [];
  const bridge = installFakeBridge({
    get_import_rules: () => null,
    inspect_import_source: inspection,
    import_mod: () => null,
    import_mod_batch: () => ({ message: "批量导入完成" }),
    import_integrated_mod_pack: () => ({ message: "整合包已导入" }),
    get_game_mods: () => [],
  });
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Harness />
    </QueryClientProvider>,
  );
  return bridge;
}

const button = (label: string) => screen.getByText(label).closest("button") as HTMLButtonElement;
const callsOf = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);

describe("import dialog", () => {
  it("imports two archives as a batch, and the one left after a removal singly with its inspection", async () => {
    const bridge = setup((args) => ({ sourcePath: args.sourcePath, ruleMatches: [{ ruleKind: "folder", sourcePath: "x/mods" }] }));
    bridge.dialogAnswer = ["/d/a.zip", " /d/b.7z "];
    fireEvent.click(button("选择压缩包"));
    expect(await screen.findByText("已选择 2 个来源")).toBeTruthy();
    expect(bridge.dialogCalls[0]).toMatchObject({ title: "选择 MOD 压缩包", multiple: true });
    expect(screen.getByText("批量导入多个来源时固定按普通顺序逐个导入，每个来源保持为一个 MOD。")).toBeTruthy();
    fireEvent.click(screen.getAllByText("移除")[0]);
    expect(await screen.findByText("已选择 1 个来源")).toBeTruthy();
    await waitFor(() => expect(callsOf(bridge, "inspect_import_source").at(-1)?.args.sourcePath).toBe("/d/b.7z"));
    await waitFor(() => expect(button("开始导入").disabled).toBe(false));
    fireEvent.click(button("开始导入"));
    await waitFor(() => expect(notices).toContain("MOD 已导入。"));
    expect(notices[0]).toBe("MOD 正在后台导入中，完成后会通知。");
    expect(callsOf(bridge, "import_mod")[0].args).toMatchObject({
      gameId: "g1",
      sourcePath: "/d/b.7z",
      options: { name: "b.7z", selectedRulePaths: ["x/mods"], splitGroupArchive: false },
    });
    expect(callsOf(bridge, "import_mod_batch")).toHaveLength(0);
  });

  it("imports three dropped folders as one batch of three plain requests", async () => {
    const bridge = setup();
    await waitFor(() => expect(bridge.listenerCount("desktop://file-drop")).toBe(1));
    act(() => bridge.push("desktop://file-drop", { paths: ["/m/one", "/m/two", "/m/three"] }));
    expect(await screen.findByText("已选择 3 个来源")).toBeTruthy();
    await waitFor(() => expect(button("开始导入").disabled).toBe(false));
    fireEvent.click(button("开始导入"));
    await waitFor(() => expect(notices).toContain("批量导入完成"));
    const requests = callsOf(bridge, "import_mod_batch")[0].args.requests as { sourcePath: string; options: object }[];
    expect(requests.map((request) => request.sourcePath)).toEqual(["/m/one", "/m/two", "/m/three"]);
    for (const request of requests) expect(request.options).toMatchObject({ name: null, splitGroupArchive: false });
    expect(screen.getByText("closed")).toBeTruthy();
    expect(bridge.listenerCount("desktop://file-drop")).toBe(0);
  });

  it("forces the split of a source with three detected mods", async () => {
    const bridge = setup((args) => ({
      sourcePath: args.sourcePath,
      splitDecision: "split",
      detectedGroupModCount: 3,
      detectedGroupName: "Series",
      imageFiles: ["a.png"],
      textFiles: [],
    }));
    bridge.dialogAnswer = ["/d/pack.zip"];
    fireEvent.click(button("选择压缩包"));
    expect(await screen.findByText("拆分规则检测到 3 个 MOD，将自动拆开导入并按同一系列聚合展示。")).toBeTruthy();
    expect(screen.getByText("已扫描 1 张图片、0 个文本/配置文件。")).toBeTruthy();
    const box = screen.getByLabelText("拆分并聚合展示") as HTMLInputElement;
    expect([box.checked, box.disabled]).toEqual([true, true]);
    fireEvent.click(button("开始导入"));
    await waitFor(() => expect(callsOf(bridge, "import_mod")).toHaveLength(1));
    expect(callsOf(bridge, "import_mod")[0].args.options).toMatchObject({ name: "Series", splitGroupArchive: true });
  });

  it("imports an ambiguous source unsplit unless ticked", async () => {
    const bridge = setup((args) => ({ sourcePath: args.sourcePath, splitDecision: "ambiguous", detectedGroupModCount: 2 }));
    bridge.dialogAnswer = ["/d/maybe.zip"];
    fireEvent.click(button("选择压缩包"));
    const box = (await screen.findByLabelText("拆分并聚合展示")) as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(false));
    expect(box.checked).toBe(false);
    fireEvent.click(box);
    fireEvent.click(button("开始导入"));
    await waitFor(() => expect(callsOf(bridge, "import_mod")).toHaveLength(1));
    expect(callsOf(bridge, "import_mod")[0].args.options).toMatchObject({ splitGroupArchive: true });
  });

  it("never inspects a pack and needs its confirmation", async () => {
    const bridge = setup();
    bridge.dialogAnswer = "/d/whole.zip";
    fireEvent.click(button("选择整合包"));
    expect(await screen.findByText("整合包会完整替换「Foo」当前的所有 MOD")).toBeTruthy();
    expect(button("导入整合包").disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("我已了解：导入成功后，当前游戏原有的 MOD 和元数据将被整套替换。"));
    expect(button("导入整合包").disabled).toBe(false);
    fireEvent.click(button("导入整合包"));
    await waitFor(() => expect(notices).toContain("整合包已导入"));
    expect(callsOf(bridge, "inspect_import_source")).toHaveLength(0);
    expect(callsOf(bridge, "import_integrated_mod_pack")[0].args).toEqual({ gameId: "g1", sourcePath: "/d/whole.zip" });
  });

  it("shows the back end's text when an import fails", async () => {
    const bridge = setup();
    bridge.answers.set("import_mod", () => Promise.reject("来源不存在"));
    bridge.dialogAnswer = ["/d/x"];
    fireEvent.click(button("选择文件夹"));
    await waitFor(() => expect(button("开始导入").disabled).toBe(false));
    fireEvent.click(button("开始导入"));
    await waitFor(() => expect(notices).toContain("来源不存在"));
  });
});

describe("the targets the preview names", () => {
  it.each([
    ["/games/Quest/Data/base.txt", "/games/Quest", "/", "游戏根目录/Data/base.txt"],
    ["/games/Quest/Data/base.txt", "/games/Quest/", "/", "游戏根目录/Data/base.txt"],
    // A folder beside the game that merely starts with its name lies outside it.
    ["/games/QuestSaves/a.sav", "/games/Quest", "/", "/games/QuestSaves/a.sav"],
    ["C:/Games/Quest/Data/x.esp", "C:\\Games\\Quest", "\\", "游戏根目录\\Data\\x.esp"],
    ["/home/u/.config/Quest/a.ini", null, "/", "/home/u/.config/Quest/a.ini"],
  ] as const)("%s below %s reads %s", (target, root, separator, shown) => {
    expect(installTargetText(target, root, separator)).toBe(shown);
  });
});
