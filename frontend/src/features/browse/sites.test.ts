import { describe, expect, it } from "vitest";
import { kDefaultEndpoints } from "../../client/endpoints";
import {
  builtinSites,
  catalogDomain,
  fillTemplate,
  gameSlug,
  kAddressRefusedText,
  kHiddenSitesKey,
  needsNexusMatch,
  newCustomSite,
  readCustomSites,
  readHiddenSiteIds,
  readNativeMode,
  siteAddress,
  writeHiddenSiteIds,
  type BrowseGame,
  type BrowseSite,
} from "./sites";

const [nexus, thunderstore] = builtinSites(kDefaultEndpoints);
const game = (id: string, executableHint: string | null = null, name = "Some Game"): BrowseGame => ({ id, name, executableHint });

describe("the game slug", () => {
  it.each([
    ["a Windows path", "C:\\Games\\Black_Myth Wukong.exe", "black-myth-wukong"],
    ["a Linux path", "/home/u/Games/Foo_Bar.x86_64", "foo-barx86-64"],
    ["an upper-case extension, blanks around", "  Cyberpunk2077.EXE", "cyberpunk2077"],
    ["a path that ends in a separator", "D:\\Tools\\", "dtools"],
    ["runs of blanks and underscores", "My __ Game  2.exe", "my-game-2"],
    ["an empty hint", "", ""],
    ["no hint", null, ""],
  ])("%s", (_name, hint, slug) => expect(gameSlug(hint)).toBe(slug));
});

describe("a site's address for a game", () => {
  const custom: BrowseSite = { id: "custom-1", name: "Mine", urlTemplate: "https://mods.example.test/{game_en}/{game_id}/{game}", builtin: false };
  it.each([
    ["Nexus, a mapped id", nexus, game("witcher3"), "https://www.nexusmods.com/games/witcher3"],
    ["Nexus, an id mapped to another domain", nexus, game("falloutnv"), "https://www.nexusmods.com/games/newvegas"],
    ["Nexus, a slug in the map", nexus, game("g-17", "C:\\Games\\BG3.exe"), "https://www.nexusmods.com/games/baldursgate3"],
    ["Nexus, no game keeps the literal placeholder", nexus, null, "https://www.nexusmods.com/games/{game}"],
    ["Thunderstore, a mapped id", thunderstore, game("valheim"), "https://thunderstore.io/c/valheim/"],
    ["Thunderstore, the slug when unmapped", thunderstore, game("g-1", "/opt/Foo_Bar.exe"), "https://thunderstore.io/c/foo-bar/"],
    ["Thunderstore, the id without a slug", thunderstore, game("g-1"), "https://thunderstore.io/c/g-1/"],
    ["a user's template, every placeholder", custom, game("g-1", "Foo.exe"), "https://mods.example.test/foo/g-1/foo"],
    ["a user's template, no slug leaves {game_en}", custom, game("g-1"), "https://mods.example.test/{game_en}/g-1/g-1"],
    ["a user's template, no game", custom, null, "https://mods.example.test/{game_en}/{game_id}/{game}"],
  ])("%s", (_name, site, selected, expected) => expect(fillTemplate(site, selected)).toBe(expected));

  it("looks up only the map's own entries", () => {
    expect(fillTemplate(nexus, game("constructor"))).toBe("https://www.nexusmods.com/games/constructor");
  });

  it("takes the hosts from the endpoints record", () => {
    const [mockNexus, mockStore] = builtinSites({ nexusWeb: "http://127.0.0.1:9100/", thunderstore: "http://127.0.0.1:9101" });
    expect(fillTemplate(mockNexus, game("witcher3"))).toBe("http://127.0.0.1:9100/games/witcher3");
    expect(fillTemplate(mockStore, game("valheim"))).toBe("http://127.0.0.1:9101/c/valheim/");
  });
});

describe("the Nexus address while the domain is matched", () => {
  const unmapped = game("g-7", "D:\\Games\\Tale Of Foo.exe", "Tale of Foo");
  const base = { site: nexus, nexusWeb: kDefaultEndpoints.nexusWeb };
  it.each([
    ["while matching", unmapped, null, false, "https://www.nexusmods.com/games"],
    ["after a match", unmapped, { gameId: "g-7", domain: "taleoffoo", name: "Tale of Foo" }, false, "https://www.nexusmods.com/games/taleoffoo"],
    ["a match of another game counts for nothing", unmapped, { gameId: "g-8", domain: "other", name: "Other" }, false, "https://www.nexusmods.com/games"],
    ["after a failure: the slug", unmapped, null, true, "https://www.nexusmods.com/games/tale-of-foo"],
    ["after a failure without a slug: the id", game("g-7"), null, true, "https://www.nexusmods.com/games/g-7"],
    ["a mapped id needs no match", game("witcher3"), null, false, "https://www.nexusmods.com/games/witcher3"],
  ])("%s", (_name, selected, match, failed, expected) => {
    const needed = needsNexusMatch(nexus, selected);
    expect(siteAddress({ ...base, game: selected, needed, match, failed })).toBe(expected);
  });

  it("needs a match only on the Nexus site with a game that neither its id nor its slug maps", () => {
    expect([
      needsNexusMatch(nexus, game("g-1")),
      needsNexusMatch(nexus, game("witcher3")),
      needsNexusMatch(nexus, game("g-1", "C:\\x\\eldenring.exe")),
      needsNexusMatch(thunderstore, game("g-1")),
      needsNexusMatch(nexus, null),
    ]).toEqual([true, false, false, false, false]);
  });

  it("gives the catalogue the matched domain, else the site's path word", () => {
    const match = { gameId: "g-7", domain: "taleoffoo", name: "Tale of Foo" };
    expect(catalogDomain(nexus, unmapped, match)).toBe("taleoffoo");
    expect(catalogDomain(nexus, unmapped, null)).toBe("tale-of-foo");
    expect(catalogDomain(thunderstore, game("valheim"), match)).toBe("valheim");
    expect(catalogDomain(nexus, null, null)).toBe("");
  });
});

describe("the stored sites", () => {
  it.each([
    ["missing", null, [], []],
    ["not JSON", "{oops", [], []],
    ["not an array", '{"a":1}', [], []],
    ["ids of retired sites and no texts", JSON.stringify(["3dmgame", "nexusmods", 5, "steam-workshop", null, "thunderstore"]), ["nexusmods", "thunderstore"], null],
  ])("the hidden list: %s", (_name, stored, hidden, sites) => {
    if (stored !== null) {
      localStorage.setItem(kHiddenSitesKey, stored);
      localStorage.setItem("mod-manager:custom-browse-sites", stored);
    }
    expect(readHiddenSiteIds()).toEqual(hidden);
    if (sites !== null) expect(readCustomSites()).toEqual(sites);
  });

  it("never writes a retired site's id into the hidden list", () => {
    writeHiddenSiteIds(["steam-workshop", "nexusmods", "3dmgame"]);
    expect(JSON.parse(localStorage.getItem(kHiddenSitesKey)!)).toEqual(["nexusmods"]);
  });

  it.each([
    ["1", true],
    ["0", false],
    ["true", false],
    [null, false],
  ])("the native mode stored as %s reads %s", (stored, native) => {
    if (stored !== null) localStorage.setItem("mod-manager:browse-native", stored);
    expect(readNativeMode()).toBe(native);
  });
});

describe("a site of the user's own", () => {
  it.each([
    ["an https template", " Mine ", " https://mods.example.test/{game_en} ", { id: "custom-42", name: "Mine", urlTemplate: "https://mods.example.test/{game_en}", builtin: false }],
    ["an http address in capitals", "Old", "HTTP://old.example.test/", { id: "custom-42", name: "Old", urlTemplate: "HTTP://old.example.test/", builtin: false }],
    ["no scheme", "Bad", "mods.example.test/{game}", kAddressRefusedText],
    ["another scheme", "Bad", "ftp://mods.example.test/", kAddressRefusedText],
    ["a script address", "Bad", "javascript:alert(1)", kAddressRefusedText],
  ])("%s", (_name, name, template, expected) => expect(newCustomSite(name, template, 42)).toEqual(expected));
});
