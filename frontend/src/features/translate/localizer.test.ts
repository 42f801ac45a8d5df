import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fake-bridge";
import { localizeMods, offlineTranslator, type ModLocalizerDeps } from "./localizer";
import {
  descriptionLooksEnglish,
  isEnglishText,
  modNeedsLocalization,
  translateModDescription,
  translateModName,
} from "./mod-text";
import {
  getLocalizeProgress,
  isEngineWarm,
  kTestEngineMissingText,
  resetEngineForTests,
  subscribeLocalizeProgress,
  translateText,
  type EngineBackend,
} from "./offline-engine";

beforeEach(() => {
  resetEngineForTests();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => resetEngineForTests());

// A model that knows a few sentences and answers anything else unchanged, recording what it was sent.
function stubModel(dictionary: Record<string, string | ((text: string) => string)> = {}) {
  const sent: string[] = [];
  const translate = async (text: string) => {
    sent.push(text);
    const entry = dictionary[text];
    return typeof entry === "function" ? entry(text) : (entry ?? text);
  };
  return { sent, translate };
}

describe("texts worth translating", () => {
  it.each([
    ["Better UI", true],
    ["  ", false],
    ["A", false],
    ["界面 UI", true],
    ["界面优 UI", false],
  ])("name %j is English: %s", (text, english) => expect(isEnglishText(text)).toBe(english));

  it.each([
    ["Adds better lighting", true],
    ["short", false],
    ["增加更好的光照效果和阴影 lighting", false],
    ["Lighting overhaul 光照", true],
  ])("description %j looks English: %s", (text, english) => expect(descriptionLooksEnglish(text)).toBe(english));

  it.each([
    [{ fileName: "a", name: "Better UI" }, true],
    [{ fileName: "a", name: "Better UI", localizedName: "更好的界面" }, false],
    [{ fileName: "a", name: "Better UI", localizedName: "Better user interface" }, true],
    [{ fileName: "a", name: "界面优化版", description: "Adds better lighting" }, true],
    [{ fileName: "a", name: "界面优化版", description: "Adds better lighting", localizedDescription: "增加更好的光照" }, false],
    [{ fileName: "a", name: "界面优化版" }, false],
  ])("mod %j needs localisation: %s", (mod, needed) => expect(modNeedsLocalization(mod)).toBe(needed));
});

describe("translateModName", () => {
  const dictionary = {
    "Better UI": "更好的界面",
    "Better UI 2": "更好的界面 2.1.3",
    Graphics: "图形",
    "Better Lighting": "更好的光照",
    "Xv1.2.3": "某版本",
    "Same Mod": "Same Mod",
    "界面优化版 Pack": "界面优化版合集",
  };

  it.each([
    ["BetterUI_v2.1.3", "auto", ["Better UI"], "更好的界面 2.1.3"],
    // A version that starts within the first two characters is part of the name.
    ["Xv1.2.3", "auto", ["Xv1.2.3"], "某版本"],
    ["【Graphics】", "auto", ["Graphics"], "【图形】"],
    ["【画质】Better Lighting", "auto", ["Better Lighting"], "【画质】更好的光照"],
    ["界面优化版 Pack", "auto", [], null],
    ["界面优化版 Pack", "force", ["界面优化版 Pack"], "界面优化版合集"],
    ["Same Mod", "auto", ["Same Mod"], null],
    ["12345", "force", [], null],
  ] as const)("%j in mode %s sends %j and answers %j", async (name, mode, sent, answer) => {
    const model = stubModel(dictionary);
    expect(await translateModName(name, mode, model.translate)).toBe(answer);
    expect(model.sent).toEqual(sent);
  });

  it("does not repeat a version the translation already holds", async () => {
    const model = stubModel({ "Better UI": "更好的界面 2.1.3" });
    expect(await translateModName("BetterUI-2.1.3", "auto", model.translate)).toBe("更好的界面 2.1.3");
  });
});

describe("translateModDescription", () => {
  const byLine = (text: string) => text.replace(/^Line (\d+) adds more content$/, "第$1行内容");

  it("keeps the first 120 lines of a long text and reports each translated line", async () => {
    const text = Array.from({ length: 200 }, (_, i) => `Line ${i + 1} adds more content`).join("\r\n");
    const model = stubModel(Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`Line ${i + 1} adds more content`, byLine])));
    const reports: [number, number][] = [];
    const answer = await translateModDescription(text, "auto", (done, total) => reports.push([done, total]), model.translate);
    const lines = answer!.split("\n");
    expect(lines).toHaveLength(120);
    expect(lines[0]).toBe("第1行内容");
    expect(lines[119]).toBe("第120行内容");
    expect(reports[0]).toEqual([0, 120]);
    expect(reports.at(-1)).toEqual([120, 120]);
  });

  it("translates only a key's value and keeps paths, file names, addresses and headers", async () => {
    const text = [
      "[General]",
      "Author: Someone clever",
      "Install into C:\\Games\\Mods",
      "Put it into the folder of data.pak",
      "See https://example.com for more",
      "Adds better lighting",
    ].join("\n");
    const model = stubModel({ "Someone clever": "某个聪明人", "Adds better lighting": "增加更好的光照" });
    const answer = await translateModDescription(text, "auto", undefined, model.translate);
    expect(answer).toBe(
      [
        "[General]",
        "Author: 某个聪明人",
        "Install into C:\\Games\\Mods",
        "Put it into the folder of data.pak",
        "See https://example.com for more",
        "增加更好的光照",
      ].join("\n"),
    );
    expect(model.sent).toEqual(["Someone clever", "Adds better lighting"]);
  });

  it("answers none when nothing changed", async () => {
    const model = stubModel();
    expect(await translateModDescription("Adds better lighting", "auto", undefined, model.translate)).toBeNull();
    expect(await translateModDescription("短的中文描述", "auto", undefined, model.translate)).toBeNull();
  });

  it("translates English phrases a translation left behind", async () => {
    const model = stubModel({
      "Adds Dynamic Lighting Overhaul": "增加 Dynamic Lighting Overhaul 效果",
      "Dynamic Lighting Overhaul": "动态光照大修",
    });
    expect(await translateModDescription("Adds Dynamic Lighting Overhaul", "auto", undefined, model.translate)).toBe(
      "增加动态光照大修效果",
    );
  });
});

function engineWith(translate: (text: string) => Promise<string>) {
  const starts = { count: 0 };
  resetEngineForTests(async () => {
    starts.count += 1;
    const engine: EngineBackend = { translate, delete: () => {} };
    return engine;
  });
  return starts;
}

describe("the offline engine", () => {
  it("answers a text translated before from its cache without touching the engine or the progress", async () => {
    const model = stubModel({ "Better UI": "更好的界面" });
    engineWith(model.translate);
    expect(await translateText(" Better UI ")).toBe("更好的界面");
    expect(isEngineWarm()).toBe(true);
    const seen: unknown[] = [];
    const unsubscribe = subscribeLocalizeProgress((record) => seen.push(record));
    expect(await translateText("Better UI")).toBe("更好的界面");
    unsubscribe();
    expect(model.sent).toEqual(["Better UI"]);
    expect(seen).toHaveLength(1);
  });

  it("a failed start leaves the progress idle with the failure, and the next request starts again", async () => {
    await expect(translateText("Better UI")).rejects.toThrow(kTestEngineMissingText);
    expect(getLocalizeProgress()).toMatchObject({ phase: "idle", error: `Error: ${kTestEngineMissingText}` });
    const starts = engineWith(async () => "更好的界面");
    await expect(translateText("Better UI")).resolves.toBe("更好的界面");
    expect(starts.count).toBe(1);
  });

  it("gives up on a first translation after 150 s and names the stage it was in", async () => {
    vi.useFakeTimers();
    try {
      engineWith(() => new Promise<string>(() => {}));
      const pending = translateText("Better UI");
      const outcome = expect(pending).rejects.toThrow(
        "翻译引擎初始化超过 150 秒未响应（当前阶段：模型加载完成，正在初始化 Worker 并执行首次翻译…），已中止。",
      );
      await vi.advanceTimersByTimeAsync(150_000);
      await outcome;
    } finally {
      vi.useRealTimers();
    }
  });
});

function deps(): ModLocalizerDeps & { notices: string[]; saved: unknown[] } {
  const notices: string[] = [];
  const saved: unknown[] = [];
  return {
    notices,
    saved,
    translator: offlineTranslator,
    notify: (message, tone) => void notices.push(`${tone}:${message}`),
    onSaved: (_gameId, mods) => void saved.push(mods),
    inFlight: new Set(),
    onInFlightChange: () => {},
  };
}

describe("localizeMods", () => {
  it("a failed engine start stops after the first mod and says so", async () => {
    const bridge = installFakeBridge({});
    const d = deps();
    const mods = [
      { fileName: "a.zip", name: "Alpha Mod" },
      { fileName: "b.zip", name: "Beta Mod" },
    ];
    expect(await localizeMods(d, "g1", mods)).toBe(0);
    expect(d.notices).toEqual([
      "info:正在加载内置离线翻译模型（仅首次约 5~20 秒，请稍候）…",
      `error:本地翻译引擎启动失败（${kTestEngineMissingText}）`,
    ]);
    expect(console.warn).toHaveBeenCalledWith("[localize] 翻译 MOD 失败：", "a.zip", expect.anything());
    expect(console.warn).not.toHaveBeenCalledWith("[localize] 翻译 MOD 失败：", "b.zip", expect.anything());
    expect(bridge.calls).toEqual([]);
    expect(getLocalizeProgress()).toMatchObject({ phase: "idle", batch: null, error: kTestEngineMissingText });
  });

  it("a silent run notifies nothing and leaves the failure to the progress record", async () => {
    installFakeBridge({});
    const d = deps();
    expect(await localizeMods(d, "g1", [{ fileName: "a.zip", name: "Alpha Mod" }], { silent: true })).toBe(0);
    expect(d.notices).toEqual([]);
    expect(getLocalizeProgress().error).toBe(kTestEngineMissingText);
  });

  it("saves only the texts that were translated and goes on after a failed save on a warm engine", async () => {
    engineWith(stubModel({ "Alpha Mod": "阿尔法", "Gamma Mod": "伽马", "Adds better lighting": "增加更好的光照" }).translate);
    let saves = 0;
    const bridge = installFakeBridge({
      update_mod_localization: () => {
        saves += 1;
        if (saves === 2) throw "写入失败";
        return { id: "g1", mods: [{ fileName: `saved-${saves}` }] };
      },
    });
    const d = deps();
    const batches: unknown[] = [];
    const unsubscribe = subscribeLocalizeProgress((record) => batches.push(record.batch?.detail));
    const mods = [
      { fileName: "a.zip", name: "Alpha Mod", description: "Adds better lighting" },
      { fileName: "b.zip", name: "Alpha Mod", localizedName: "已有译名", description: "Adds better lighting" },
      { fileName: "c.zip", name: "Gamma Mod" },
      { fileName: "d.zip", name: "Untranslatable Thing" },
    ];
    expect(await localizeMods(d, "g1", mods, { force: true })).toBe(2);
    unsubscribe();
    expect(bridge.calls.map((call) => call.args)).toEqual([
      { input: { gameId: "g1", fileName: "a.zip", localizedName: "阿尔法", localizedDescription: "增加更好的光照" } },
      { input: { gameId: "g1", fileName: "b.zip", localizedName: "阿尔法", localizedDescription: "增加更好的光照" } },
      { input: { gameId: "g1", fileName: "c.zip", localizedName: "伽马" } },
    ]);
    expect(d.saved).toEqual([[{ fileName: "saved-1" }], [{ fileName: "saved-3" }]]);
    expect(d.notices).toEqual([
      "info:正在加载内置离线翻译模型（仅首次约 5~20 秒，请稍候）…",
      "success:翻译完成，已更新 2 个 MOD 的中文显示。",
    ]);
    expect(batches).toContain("翻译描述 1/1 行");
    expect(batches).toContain("保存译文…");
    expect(getLocalizeProgress()).toMatchObject({ phase: "idle", error: "写入失败" });
  });

  it("skips mods already being translated and reports when nothing needed translating", async () => {
    installFakeBridge({});
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    engineWith(async (text) => (await gate, text));
    const d = deps();
    const mod = { fileName: "a.zip", name: "Alpha Mod" };
    const first = localizeMods(d, "g1", [mod]);
    expect(await localizeMods(d, "g1", [mod])).toBe(0);
    release();
    expect(await first).toBe(0);
    expect(d.notices.at(-1)).toBe("info:没有检测到需要翻译的英文内容。");
    expect(await localizeMods(d, "", [mod])).toBe(0);
  });
});
