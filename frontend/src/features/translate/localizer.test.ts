import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fake-bridge";
import { localizeMods, type ModLocalizerDeps, type ModTextTranslator } from "./localizer";
import { descriptionLooksEnglish, isEnglishText, modNeedsLocalization } from "./mod-text";
import { createOfflineTranslator, kEngineNotBuiltText } from "./offline-engine";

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

function warmTranslator(overrides: Partial<ModTextTranslator> = {}): ModTextTranslator & { idle: (string | null)[] } {
  const idle: (string | null)[] = [];
  return {
    idle,
    isEngineWarm: () => true,
    translateModName: async (name) => `译:${name}`,
    translateModDescription: async () => null,
    setLocalizeBatch: () => {},
    setLocalizeIdle: (error) => void idle.push(error),
    ...overrides,
  };
}

function deps(translator: ModTextTranslator): ModLocalizerDeps & { notices: string[]; saved: unknown[] } {
  const notices: string[] = [];
  const saved: unknown[] = [];
  return {
    notices,
    saved,
    translator,
    notify: (message, tone) => void notices.push(`${tone}:${message}`),
    onSaved: (_gameId, mods) => void saved.push(mods),
    inFlight: new Set(),
    onInFlightChange: () => {},
  };
}

describe("localizeMods", () => {
  it("saves only the texts that were translated and goes on after a failed save on a warm engine", async () => {
    let saves = 0;
    const bridge = installFakeBridge({
      update_mod_localization: () => {
        saves += 1;
        if (saves === 1) throw "写入失败";
        return { id: "g1", mods: [{ fileName: "b.zip" }] };
      },
    });
    const d = deps(warmTranslator());
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const mods = [
      { fileName: "a.zip", name: "Alpha Mod" },
      { fileName: "b.zip", name: "Beta Mod", localizedName: "已有译名" },
      { fileName: "c.zip", name: "Gamma Mod" },
    ];
    expect(await localizeMods(d, "g1", mods)).toBe(1);
    expect(bridge.calls.map((call) => call.args)).toEqual([
      { input: { gameId: "g1", fileName: "a.zip", localizedName: "译:Alpha Mod" } },
      { input: { gameId: "g1", fileName: "c.zip", localizedName: "译:Gamma Mod" } },
    ]);
    expect(d.saved).toEqual([[{ fileName: "b.zip" }]]);
    expect(d.notices).toEqual(["success:已自动翻译 1 个英文 MOD。"]);
    expect((d.translator as ReturnType<typeof warmTranslator>).idle).toEqual(["写入失败"]);
  });

  it("stops at the first mod when the engine does not start, and a silent run notifies nothing", async () => {
    const bridge = installFakeBridge({});
    const idle: (string | null)[] = [];
    const d = deps(createOfflineTranslator((error) => idle.push(error)));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const mods = [{ fileName: "a.zip", name: "Alpha Mod" }, { fileName: "b.zip", name: "Beta Mod" }];
    expect(await localizeMods(d, "g1", mods, { silent: true })).toBe(0);
    expect(d.notices).toEqual([]);
    expect(idle).toEqual([kEngineNotBuiltText]);
    expect(await localizeMods(d, "g1", mods)).toBe(0);
    expect(d.notices).toEqual([
      "info:正在加载内置离线翻译模型（仅首次约 5~20 秒，请稍候）…",
      `error:本地翻译引擎启动失败（${kEngineNotBuiltText}）`,
    ]);
    expect(bridge.calls).toEqual([]);
  });

  it("skips mods already being translated and reports when nothing needed translating", async () => {
    installFakeBridge({});
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const d = deps(warmTranslator({ translateModName: async () => (await gate, null) }));
    const mod = { fileName: "a.zip", name: "Alpha Mod" };
    const first = localizeMods(d, "g1", [mod]);
    expect(await localizeMods(d, "g1", [mod])).toBe(0);
    release();
    expect(await first).toBe(0);
    expect(d.notices).toEqual(["info:没有检测到需要翻译的英文内容。"]);
    expect(await localizeMods(d, "", [mod])).toBe(0);
  });
});
