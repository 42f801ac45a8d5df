import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { kDefaultEndpoints, resetEndpointsForTests } from "../../client/endpoints";
import type { CatalogFile, CatalogMod, CardDownloadRequest } from "../../generated/commands";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { CatalogList, type CatalogListProps } from "./catalog/catalog-list";
import { pageCount, pagerItems, visitPage, kFreshHistory } from "./catalog/catalog-model";
import { CatalogFilesDialog } from "./catalog/files-dialog";
import { advance, kPageTimers } from "../../test/fake-timers";
import { renderBrowseScreen, type CommandAnswers } from "../../test/browse-screen";
import { queryWrapper } from "../../test/query-wrapper";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...kPageTimers] });
  resetEndpointsForTests(kDefaultEndpoints);
});

afterEach(() => {
  vi.useRealTimers();
});

const calls = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);

function mod(id: number, extra: Partial<CatalogMod> = {}): CatalogMod {
  return {
    id: String(id),
    source: "nexus",
    name: `模组${id}`,
    owner: "作者甲",
    summary: "",
    iconUrl: "",
    pageUrl: `https://www.nexusmods.com/witcher3/mods/${id}`,
    downloads: 12_345,
    rating: 9,
    fileSize: 0,
    version: "",
    categories: [],
    deprecated: false,
    updatedAt: "",
    ...extra,
  };
}

// A catalogue of `total` mods that answers the page the offset asks for.
function catalogue(total: number, cards: (offset: number, args: Record<string, unknown>) => CatalogMod[] = (offset) =>
  Array.from({ length: Math.min(24, Math.max(0, total - offset)) }, (_, index) => mod(offset + index + 1))) {
  return (args: Record<string, unknown>) => {
    const offset = Number(args.offset);
    return { mods: cards(offset, args), total, offset, hasMore: offset + 24 < total, engine: "graphql" };
  };
}

function renderList(props: Partial<CatalogListProps> = {}) {
  const all: CatalogListProps = {
    source: "nexus",
    domain: "witcher3",
    gameName: "The Witcher 3",
    refreshTick: 0,
    onConfigureKey: vi.fn(),
    onOpenPage: vi.fn(),
    ...props,
  };
  const view = render(<CatalogList {...all} />, { wrapper: queryWrapper() });
  return { ...view, props: all, update: (next: Partial<CatalogListProps>) => view.rerender(<CatalogList {...all} {...next} />) };
}

const pageLine = () => screen.getByTestId("catalog-page-line").textContent?.trim();
const offsets = (bridge: FakeBridge) => calls(bridge, "fetch_catalog_page").map((call) => call.args.offset);
const pagerButton = (label: string) => within(screen.getByRole("navigation", { name: "分页" })).getByRole("button", { name: label });

// The cards of these cases stay as they are; the translation has its own cases below.
const translationOff = () => beforeEach(() => localStorage.setItem("mod-manager:catalog-translate", "0"));

describe("the catalogue list's pages", () => {
  translationOff();
  it.each([
    [240, 1, [1, 2, 3, "…", 10], 10],
    [480, 7, [1, "…", 5, 6, 7, 8, 9, "…", 20], 20],
    [480, 3, [1, 2, 3, 4, 5, "…", 20], 20],
    [0, 1, [1], 1],
  ] as const)("a total of %i on page %i shows %j", (total, page, items, pages) => {
    expect(pageCount(total)).toBe(pages);
    expect(pagerItems(page, pageCount(total))).toEqual(items);
  });

  it("counts pages from the answer's total, and a total of 0 as one page", async () => {
    const bridge = installFakeBridge({ fetch_catalog_page: catalogue(240) });
    renderList();
    await advance(20);
    expect(pageLine()).toBe("第 1 / 10 页 · 全库分页");
    expect(calls(bridge, "fetch_catalog_page")[0].args).toEqual({
      source: "nexus",
      gameDomain: "witcher3",
      sort: "hot",
      keyword: "",
      offset: 0,
      count: 24,
      forceRefresh: false,
    });
    expect(screen.getAllByRole("article")).toHaveLength(24);
    expect(screen.getAllByText("⬇ 1.2万")).toHaveLength(24);

    bridge.answers.set("fetch_catalog_page", catalogue(0));
    fireEvent.click(screen.getByTitle("重新加载（强制刷新缓存）"));
    await advance(20);
    expect(calls(bridge, "fetch_catalog_page").at(-1)?.args.forceRefresh).toBe(true);
    expect(pageLine()).toBe("第 1 / 1 页 · 全库分页");
    expect(screen.getByText("该网址没有相关mod")).toBeTruthy();
  });

  it("drops a late answer for the game the user left, and shows only the new game's list", async () => {
    // The first game's answer is held until the user has moved on to the second game.
    const held: Array<() => void> = [];
    installFakeBridge({
      fetch_catalog_page: (args) =>
        args.gameDomain === "witcher3"
          ? new Promise((resolve) => held.push(() => resolve(catalogue(30, () => [mod(7, { name: "旧游戏的模组" })])(args))))
          : catalogue(30, () => [mod(8, { name: "新游戏的模组" })])(args),
    });
    const view = renderList();
    await advance(20);
    view.update({ domain: "skyrim", gameName: "Skyrim" });
    await advance(20);
    expect(screen.getByText("新游戏的模组")).toBeTruthy();
    await act(async () => held.forEach((release) => release()));
    await advance(20);
    expect(screen.queryByText("旧游戏的模组")).toBeNull();
    expect(screen.getByText("新游戏的模组")).toBeTruthy();
  });

  it("drops a late page of the game the user left, and starts the new game on its own first page", async () => {
    // The first game's second page is held until the user has moved on to the second game.
    const held: Array<() => void> = [];
    const bridge = installFakeBridge({
      fetch_catalog_page: (args) =>
        args.gameDomain === "witcher3" && Number(args.offset) > 0
          ? new Promise((resolve) => held.push(() => resolve(catalogue(240, () => [mod(70, { name: "旧游戏第二页" })])(args))))
          : catalogue(240, () => [mod(args.gameDomain === "witcher3" ? 1 : 80, { name: `${String(args.gameDomain)} 第一页` })])(args),
    });
    const view = renderList();
    await advance(20);
    fireEvent.click(pagerButton("2"));
    await advance(20);
    view.update({ domain: "skyrim", gameName: "Skyrim" });
    await advance(20);
    await act(async () => held.forEach((release) => release()));
    await advance(20);
    expect(screen.queryByText("旧游戏第二页")).toBeNull();
    expect(screen.getByText("skyrim 第一页")).toBeTruthy();
    expect(pageLine()).toBe("第 1 / 10 页 · 全库分页");
    expect((screen.getByTitle("后退（上一页）") as HTMLButtonElement).disabled).toBe(true);
    expect(calls(bridge, "fetch_catalog_page").map((call) => [call.args.gameDomain, call.args.offset])).toEqual([
      ["witcher3", 0],
      ["witcher3", 24],
      ["skyrim", 0],
    ]);
  });

  it("cuts the forward history when a page is chosen after going back", async () => {
    const bridge = installFakeBridge({ fetch_catalog_page: catalogue(240) });
    renderList();
    await advance(20);
    fireEvent.click(pagerButton("2"));
    await advance(20);
    fireEvent.click(pagerButton("3"));
    await advance(20);
    fireEvent.click(screen.getByTitle("后退（上一页）"));
    await advance(20);
    expect(pageLine()).toBe("第 2 / 10 页 · 全库分页");
    fireEvent.click(pagerButton("4"));
    await advance(20);
    const forward = screen.getByTitle("前进（下一页）") as HTMLButtonElement;
    expect(forward.disabled).toBe(true);
    fireEvent.click(screen.getByTitle("后退（上一页）"));
    await advance(20);
    fireEvent.click(screen.getByTitle("后退（上一页）"));
    await advance(20);
    expect((screen.getByTitle("后退（上一页）") as HTMLButtonElement).disabled).toBe(true);
    // 1, 2, 3, back to 2, 4, back to 2, back to 1: page 3 never comes back.
    expect(offsets(bridge)).toEqual([0, 24, 48, 24, 72, 24, 0]);
    expect(visitPage({ pages: [1, 2, 3], position: 1 }, 5)).toEqual({ pages: [1, 2, 5], position: 2 });
    expect(visitPage(kFreshHistory, 1)).toEqual(kFreshHistory);
  });

  it("sends a keyword once, 400 ms after the last key, and at once on Enter", async () => {
    const bridge = installFakeBridge({ fetch_catalog_page: catalogue(30) });
    renderList();
    await advance(20);
    const box = screen.getByPlaceholderText("搜索 mod…");
    for (const text of ["u", "ui", "ui "]) {
      fireEvent.change(box, { target: { value: text } });
      await advance(100);
    }
    await advance(290);
    expect(calls(bridge, "fetch_catalog_page")).toHaveLength(1);
    await advance(20);
    expect(calls(bridge, "fetch_catalog_page").map((call) => call.args.keyword)).toEqual(["", "ui"]);
    expect(pageLine()).toBe("搜索“ui” · 第 1 / 2 页 · 全库分页");

    fireEvent.change(box, { target: { value: "map" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await advance(10);
    expect(calls(bridge, "fetch_catalog_page").map((call) => call.args.keyword)).toEqual(["", "ui", "map"]);
    await advance(500);
    expect(calls(bridge, "fetch_catalog_page")).toHaveLength(3);

    fireEvent.click(screen.getByTitle("清除搜索"));
    await advance(10);
    expect(calls(bridge, "fetch_catalog_page").at(-1)?.args.keyword).toBe("");
  });

  it("names the API key in its error view and offers the key instead of a retry", async () => {
    const bridge = installFakeBridge({
      fetch_catalog_page: () => {
        throw "Nexus API Key 无效、过期或权限不足（HTTP 401/403），请重新填写。";
      },
    });
    const { props } = renderList();
    await advance(20);
    expect(screen.getByRole("alert").textContent).toContain("需要一个免费的 API Key");
    expect(screen.queryByRole("button", { name: "重试" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "配置 N网 API Key" }));
    expect(props.onConfigureKey).toHaveBeenCalledTimes(1);

    bridge.answers.set("fetch_catalog_page", () => {
      throw "连接超时";
    });
    fireEvent.click(screen.getByTitle("重新加载（强制刷新缓存）"));
    await advance(20);
    expect(screen.queryByRole("button", { name: "配置 N网 API Key" })).toBeNull();
    bridge.answers.set("fetch_catalog_page", catalogue(3));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await advance(20);
    expect(calls(bridge, "fetch_catalog_page").at(-1)?.args.forceRefresh).toBe(true);
    expect(screen.getAllByRole("article")).toHaveLength(3);
  });

  it("sends a card's request with and without a file, and sorts", async () => {
    const card = mod(5, { name: "Better UI", summary: "", iconUrl: "https://img.test/5.png", version: "1.2" });
    const bridge = installFakeBridge({
      fetch_catalog_page: catalogue(1, () => [card]),
      retry_card_download: () => null,
      fetch_catalog_files: () => [
        { id: "77", name: "Better UI main", version: "1.2", size: 1_048_576, category: "MAIN", isPrimary: true, uploadedAt: "", downloadUrl: "" },
      ] satisfies CatalogFile[],
    });
    renderList({ source: "nexus" });
    await advance(20);
    fireEvent.click(screen.getByRole("button", { name: "⬇ 下载" }));
    fireEvent.click(screen.getByRole("button", { name: "版本" }));
    await advance(20);
    const dialog = screen.getByTestId("catalog-files-dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "⬇ 下载" }));
    await advance(10);
    expect(screen.queryByTestId("catalog-files-dialog")).toBeNull();
    const base: CardDownloadRequest = {
      source: "nexus",
      domain: "witcher3",
      modId: "5",
      fileId: null,
      name: "Better UI",
      description: null,
      imageUrl: "https://img.test/5.png",
      pageUrl: "https://www.nexusmods.com/witcher3/mods/5",
    };
    expect(calls(bridge, "retry_card_download").map((call) => call.args.request)).toEqual([base, { ...base, fileId: "77" }]);

    fireEvent.click(screen.getByTitle("选择排序方式"));
    fireEvent.click(screen.getByRole("menuitem", { name: "最后更新" }));
    await advance(20);
    expect(calls(bridge, "fetch_catalog_page").at(-1)?.args.sort).toBe("updatedAt");
    expect(screen.getByTitle("选择排序方式").textContent).toBe("排序 最后更新");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("the catalogue files dialog", () => {
  const card = mod(9, { name: "Map Mod" });
  function renderDialog(files: () => unknown) {
    const bridge = installFakeBridge({ fetch_catalog_files: files });
    const handlers = { onDownload: vi.fn(), onConfigureKey: vi.fn(), onClose: vi.fn() };
    render(<CatalogFilesDialog source="nexus" domain="witcher3" mod={card} {...handlers} />, { wrapper: queryWrapper() });
    return { bridge, ...handlers };
  }

  it.each([
    ["Nexus API Key 无效、过期或权限不足（HTTP 401/403），请重新填写。", "配置 N网 API Key"],
    ["HTTP 403 Forbidden", "配置 N网 API Key"],
    ["请求超时（15 秒）", "重试"],
  ])("a failure %j offers %j", async (failure, offered) => {
    const { bridge, onConfigureKey } = renderDialog(() => {
      throw failure;
    });
    expect(screen.getByText("正在获取文件列表…")).toBeTruthy();
    await advance(20);
    expect(screen.getByRole("alert").textContent).toBe(failure);
    const other = offered === "重试" ? "配置 N网 API Key" : "重试";
    expect(screen.queryByRole("button", { name: other })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: offered }));
    await advance(20);
    if (offered === "重试") expect(calls(bridge, "fetch_catalog_files")).toHaveLength(2);
    else expect(onConfigureKey).toHaveBeenCalledTimes(1);
    expect(calls(bridge, "fetch_catalog_files")[0].args).toEqual({ source: "nexus", gameDomain: "witcher3", modId: "9" });
  });

  it("says so for an empty list and lists files in their order with their download", async () => {
    renderDialog(() => []);
    await advance(20);
    expect(screen.getByText("该模组没有可下载的文件。")).toBeTruthy();
    expect(screen.getByText("文件 / 版本 — Map Mod")).toBeTruthy();
    cleanupDialog();

    const { onDownload, onClose } = renderDialog(() => [
      { id: "1", name: "Optional", version: "", size: 0, category: "OPTIONAL", isPrimary: false, uploadedAt: "", downloadUrl: "" },
      { id: "2", name: "Main", version: "2.0", size: 1536, category: "MAIN", isPrimary: true, uploadedAt: "", downloadUrl: "" },
    ]);
    await advance(20);
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual(["OptionalOPTIONAL—⬇ 下载", "Main主文件MAINv2.01.5 KB⬇ 下载"]);
    fireEvent.click(within(rows[1]).getByRole("button", { name: "⬇ 下载" }));
    expect(onDownload).toHaveBeenCalledWith("2");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

function cleanupDialog() {
  document.body.innerHTML = "";
}

// The browse screen in native mode on the Nexus site, with the view's commands answered.
const ok = () => null;
function renderNative(answers: CommandAnswers) {
  return renderBrowseScreen(true, { retry_card_download: ok, update_desktop_shell_settings: ok, fetch_catalog_page: catalogue(2), ...answers });
}

const waiting: CardDownloadRequest = { source: "nexus", domain: "witcher3", modId: "5", fileId: null, name: "Better UI", description: null, imageUrl: null, pageUrl: null };
const notice = () => screen.queryByRole("status")?.textContent ?? null;

async function saveKey(key: string) {
  fireEvent.change(screen.getByPlaceholderText("nexus-api-key-xxxxxxxxxxxxxxxx"), { target: { value: key } });
  fireEvent.click(screen.getByRole("button", { name: "保存并继续下载" }));
  await advance(20);
}

describe("the Nexus key flow", () => {
  translationOff();
  it("stores and checks a key after a request without one, then sends that request again once", async () => {
    const bridge = renderNative({ validate_nexus_api_key: () => ({ valid: true, userId: 1, userName: "geralt", isPremium: false }) });
    await advance(20);
    expect(calls(bridge, "fetch_catalog_page")).toHaveLength(1);
    act(() => bridge.push("browse-card-error", { kind: "no-key", message: "", request: waiting }));
    const dialog = screen.getByTestId("nexus-key-dialog");
    expect(within(dialog).getByRole("link").getAttribute("href")).toBe("https://www.nexusmods.com/users/myaccount?tab=api");
    expect((screen.getByRole("button", { name: "保存并继续下载" }) as HTMLButtonElement).disabled).toBe(true);
    await saveKey("  key-123  ");
    // The browsing view's commands and the Workshop account read go out beside the flow and are not part of it.
    expect(bridge.calls.map((call) => call.command).filter((name) => !name.includes("browse") && !name.startsWith("workshop_"))).toEqual([
      "fetch_catalog_page",
      "update_desktop_shell_settings",
      "validate_nexus_api_key",
      "retry_card_download",
      "fetch_catalog_page",
    ]);
    expect(calls(bridge, "update_desktop_shell_settings")[0].args).toEqual({ nexusApiKey: "key-123" });
    expect(calls(bridge, "validate_nexus_api_key")[0].args).toEqual({ apiKey: "key-123" });
    expect(calls(bridge, "retry_card_download")[0].args).toEqual({ request: waiting });
    expect(screen.queryByTestId("nexus-key-dialog")).toBeNull();
    expect(notice()).toBe("N网 Key 验证成功（geralt，免费账号），已开始下载");
  });

  it("sends nothing when opened from the list, and keeps a refused key stored with the dialog open", async () => {
    let valid = false;
    const bridge = renderNative({
      fetch_catalog_page: () => {
        throw "Nexus API Key 未配置";
      },
      validate_nexus_api_key: () => ({ valid, userId: 1, userName: "yen", isPremium: true }),
    });
    await advance(20);
    fireEvent.click(screen.getByRole("button", { name: "配置 N网 API Key" }));
    await saveKey("wrong");
    expect(calls(bridge, "update_desktop_shell_settings")).toHaveLength(1);
    expect(screen.getByTestId("nexus-key-dialog")).toBeTruthy();
    expect(within(screen.getByTestId("nexus-key-dialog")).getByRole("alert").textContent).toBe("Key 校验未通过，请检查是否复制完整。");

    valid = true;
    await saveKey("right");
    expect(calls(bridge, "update_desktop_shell_settings").map((call) => call.args.nexusApiKey)).toEqual(["wrong", "right"]);
    expect(calls(bridge, "retry_card_download")).toHaveLength(0);
    expect(notice()).toBe("N网 Key 验证成功（yen，Premium）");
    expect(screen.queryByTestId("nexus-key-dialog")).toBeNull();
  });

  it.each([
    ["an empty message", "", "下载地址解析失败，请稍后重试。"],
    ["its message", "该文件已被作者删除", "该文件已被作者删除"],
  ])("shows another card failure with %s", async (_, message, shown) => {
    const bridge = renderNative({});
    await advance(20);
    act(() => bridge.push("browse-card-error", { kind: "resolve", message, request: waiting }));
    expect(notice()).toBe(shown);
    expect(screen.queryByTestId("nexus-key-dialog")).toBeNull();
  });
});

