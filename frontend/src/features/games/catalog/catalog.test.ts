import { beforeEach, describe, expect, it } from "vitest";
import type { CatalogGameEntry } from "../../../client/content-backend";
import {
  additionKey,
  cardLook,
  catalogEntries,
  entryFromRecord,
  isSameGame,
  listedLocalGames,
  localGameOf,
  nameKey,
  storageSlug,
  type LocalGame,
  type RecommendedGame,
} from "./catalog";
import { kBuiltInGames, kDefaultCover } from "./game-table";

const record = (over: Partial<CatalogGameEntry>): CatalogGameEntry => ({
  id: 7,
  display_name: "Some Game",
  import_rules: null,
  ...over,
});

const entry = (over: Partial<RecommendedGame>): RecommendedGame => ({ ...entryFromRecord(record({})), ...over });

describe("built-in game table", () => {
  it("holds twenty rows with the fixed ids in order", () => {
    expect(kBuiltInGames).toHaveLength(20);
    expect(kBuiltInGames[0]?.id).toBe("7-days-to-die");
    expect(kBuiltInGames[19]?.id).toBe("terraria");
    expect(kBuiltInGames.find((row) => row.id === "terraria")?.cover).toMatch(/^linear-gradient\(180deg/);
    expect(kBuiltInGames.find((row) => row.id === "stardew-valley")?.cover).toMatch(/^linear-gradient\(180deg/);
    expect(kBuiltInGames.find((row) => row.id === "sekiro")?.cover).toMatch(/^linear-gradient\(135deg/);
  });
});

describe("name key and storage slug", () => {
  it.each([
    ["Cyberpunk 2077", "cyberpunk2077"],
    ["cyberpunk2077", "cyberpunk2077"],
    ["cyberpunk-2077", "cyberpunk-2077"],
    ["  Baldur's Gate 3 ", "baldur-sgate3"],
    ["--Ab__c!!d--", "ab__c-d"],
    ["黑神话：悟空", ""],
  ])("slug of %j is %j", (text, slug) => expect(storageSlug(text)).toBe(slug));

  it.each([
    ["Baldur's Gate 3", "baldursgate3"],
    ["黑神话：悟空", "黑神话悟空"],
    [" R.E.P.O. ", "repo"],
  ])("name key of %j is %j", (text, key) => expect(nameKey(text)).toBe(key));
});

describe("catalogue entries from backend records", () => {
  it("fills from the built-in row by display name and falls back to defaults", () => {
    const [known, unknown] = catalogEntries([
      record({ id: 3, display_name: "Elden Ring", executable_name: "", launch_level: 2 }),
      record({ id: 4, display_name: "a very long game name", launcher_hint: "Hint" }),
    ]);
    expect(known).toMatchObject({
      id: "remote-game-3",
      name: "Elden Ring",
      launcherHint: "Elden Ring",
      launchLevel: 2,
      executableHint: "eldenring.exe",
      badge: "ELDEN",
      modStorageKey: null,
      coverImageUrl: null,
      description: "",
    });
    expect(known?.notes).toContain("开放世界动作 RPG");
    expect(unknown).toMatchObject({
      id: "remote-game-4",
      launcherHint: "Hint",
      launchLevel: 0,
      executableHint: "",
      notes: "",
      cover: kDefaultCover,
      badge: "A VERY LON",
    });
  });

  it("is empty without records", () => expect(catalogEntries(undefined)).toEqual([]));
});

describe("same game", () => {
  const local = (over: Partial<LocalGame>): LocalGame => ({ id: "x", name: "", ...over });
  it.each<[string, Partial<LocalGame>, Partial<RecommendedGame>, boolean]>([
    ["local id is the entry's storage slug", { id: "cyberpunk2077" }, { modStorageKey: "Cyberpunk 2077" }, true],
    ["storage keys with the same slug", { modStorageKey: "Cyberpunk 2077" }, { modStorageKey: "cyberpunk2077" }, true],
    ["storage keys with different slugs", { modStorageKey: "cyberpunk-2077" }, { modStorageKey: "cyberpunk2077" }, false],
    ["different slugs but equal names", { modStorageKey: "cyberpunk-2077", name: "CP" }, { modStorageKey: "cyberpunk2077", name: "cp" }, true],
    ["names", { name: "Bar Quest" }, { name: "bar-quest" }, true],
    ["launcher hints", { launcherHint: "Bar Quest" }, { launcherHint: "BAR QUEST" }, true],
    ["local hint against the entry id", { launcherHint: "remote game 7" }, { id: "remote-game-7" }, true],
    ["Elden Ring by launcher hint", { name: "Elden Ring" }, { name: "艾尔登法环", launcherHint: "Elden Ring" }, true],
    ["local hint against the entry name", { launcherHint: "艾尔登法环" }, { name: "艾尔登法环", launcherHint: "Elden" }, true],
    ["empty values never match", { id: "", name: "" }, { name: "", launcherHint: "", modStorageKey: "" }, false],
  ])("%s", (_, l, e, same) =>
    expect(isSameGame(local(l), entry({ name: "Other", launcherHint: "Other", modStorageKey: null, ...e }))).toBe(same),
  );
});

describe("local game of an entry and listed games", () => {
  beforeEach(() => localStorage.clear());
  const games: LocalGame[] = [
    { id: "a", name: "Elden Ring" },
    { id: "b", name: "Stranger" },
  ];
  const ring = entry({ id: "remote-game-1", name: "艾尔登法环", launcherHint: "Elden Ring", description: "D", coverImageUrl: "http://c/x.png" });

  it("prefers the map while its game exists", () => {
    expect(localGameOf(ring, games, { "remote-game-1": "b" })?.id).toBe("b");
    expect(localGameOf(ring, games, { "remote-game-1": "gone" })?.id).toBe("a");
    expect(localGameOf(entry({ name: "Nope", launcherHint: "Nope" }), games, {})).toBeNull();
  });

  it("lends the entry's description and cover only where the game has none", () => {
    const listed = listedLocalGames([...games, { id: "c", name: "Elden Ring", description: "own" }], [ring]);
    expect(listed[0]).toMatchObject({ description: "D", coverImageUrl: "http://c/x.png" });
    expect(listed[1]?.description).toBeUndefined();
    expect(listed[2]?.description).toBe("own");
  });

  it("keys additions by slug of storage key, else launcher hint, else name", () => {
    expect(additionKey({ modStorageKey: "Cyberpunk 2077", launcherHint: "x", name: "y" })).toBe("cyberpunk2077");
    expect(additionKey({ modStorageKey: null, launcherHint: "Elden Ring", name: "y" })).toBe("eldenring");
    expect(additionKey({ modStorageKey: "", launcherHint: "", name: "Bar" })).toBe("bar");
  });
});

describe("card look", () => {
  it.each<[string, LocalGame, string]>([
    ["by launcher hint", { id: "u1", name: "x", launcherHint: "Elden Ring" }, "ELDEN"],
    ["by name", { id: "u2", name: "泰拉瑞亚" }, "TERRARIA"],
    ["by id in the art table", { id: "valheim", name: "v" }, "VALHEIM"],
    ["default with the whole name", { id: "u3", name: "A Long Unknown Game" }, "A Long Unknown Game"],
  ])("%s", (_, game, badge) => expect(cardLook(game).badge).toBe(badge));
});
