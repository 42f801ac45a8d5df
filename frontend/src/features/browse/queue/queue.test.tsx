import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import {
  downloadName,
  entryPercent,
  nextSample,
  progressText,
  queueBytes,
  siteShortName,
  statusText,
  type DownloadEntry,
} from "./queue-model";
import { DownloadQueueButton, DownloadQueuePanel } from "./queue-panel";
import { kNoGameText, useDownloadQueue, type DownloadQueue, type DownloadQueueOptions } from "./use-download-queue";

describe("queue rules", () => {
  it.each([
    ["https://cdn.example/files/Lantern%20Pack.zip?x=1", undefined, "Lantern Pack.zip"],
    ["https://cdn.example/files/Lantern.zip", "  网页灯笼  ", "网页灯笼"],
    ["https://cdn.example/a/b//", "   ", "b"],
    ["https://cdn.example/", null, "MOD"],
    ["https://cdn.example/files/%E0%A4%A", undefined, "MOD"],
    ["not an address", undefined, "MOD"],
    ["", "", "MOD"],
  ])("names %s (given %j) %s", (url, name, expected) => {
    expect(downloadName(url, name)).toBe(expected);
  });

  it.each([
    // [sample, now, bytes, expected]
    [undefined, 1000, 500, { t: 1000, bytes: 500, speed: 0 }],
    [{ t: 1000, bytes: 0, speed: 0 }, 1050, 9000, { t: 1000, bytes: 0, speed: 0 }],
    [{ t: 1000, bytes: 0, speed: 300 }, 1040, 9000, { t: 1000, bytes: 0, speed: 300 }],
    [{ t: 1000, bytes: 0, speed: 0 }, 1051, 51, { t: 1051, bytes: 51, speed: 1000 }],
    [{ t: 1000, bytes: 0, speed: 0 }, 3000, 4000, { t: 3000, bytes: 4000, speed: 2000 }],
    [{ t: 1000, bytes: 1000, speed: 1000 }, 2000, 3000, { t: 2000, bytes: 3000, speed: 1400 }],
  ])("smooths the speed from %j at %d ms with %d bytes", (sample, now, bytes, expected) => {
    const next = nextSample(sample, now, bytes);
    expect(next.t).toBe(expected.t);
    expect(next.bytes).toBe(expected.bytes);
    expect(next.speed).toBeCloseTo(expected.speed, 6);
  });

  it.each([
    [50, "50.0 B"],
    [1536, "1.5 KB"],
    [125_829_120, "120 MB"],
    [1023, "1023 B"],
    [5 * 1024 ** 4, "5120 GB"],
    [0, "0 B"],
    [-3, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [undefined, "0 B"],
  ])("writes %s bytes as %s", (value, text) => {
    expect(queueBytes(value)).toBe(text);
  });

  it.each([
    ["N网 (NexusMods)", "N网"],
    ["Thunderstore", "Thunderstore"],
    ["A (x) B (y) C", "AC"],
    ["odd ) (", "odd ) ("],
  ])("shortens the site name %s to %s", (name, short) => {
    expect(siteShortName(name)).toBe(short);
  });

  const http = (part: Partial<DownloadEntry>): DownloadEntry => ({
    id: "t",
    name: "MOD",
    status: "downloading",
    received: 0,
    total: 0,
    speed: 0,
    stage: "",
    ...part,
  });
  it.each([
    [http({ received: 512, total: 1024, speed: 1536 }), 50, "50% · 1.5 KB/s", ""],
    [http({ received: 2000, total: 1000 }), 100, "100% · 0 B/s", ""],
    [http({ received: 1, total: 3 }), 33, "33% · 0 B/s", ""],
    [http({}), null, "0 B", "下载中…"],
    [http({ received: 2048 }), null, "2.0 KB", "下载中…"],
    [http({ status: "done" }), 100, "", "已自动入库到当前游戏"],
    [http({ status: "error" }), null, "", "下载失败"],
    [http({ status: "error", error: "连接超时" }), null, "", "连接超时"],
    [http({ status: "importing", stage: "下载完成，正在导入..." }), null, "", "下载完成，正在解压入库…"],
    [http({ kind: "workshop", percent: 41.6, received: 10, total: 100 }), 42, "42%", "下载中…"],
    [http({ kind: "workshop", percent: null }), null, "", "下载中…"],
    [http({ kind: "workshop", status: "done", percent: 100 }), 100, "", "已下载到本地（可打开目录或导入当前游戏）"],
  ])("shows %j as %j percent, %j beside and %j", (entry, percent, beside, status) => {
    expect(entryPercent(entry)).toBe(percent);
    expect(progressText(entry)).toBe(beside);
    if (status) expect(statusText(entry)).toBe(status);
  });
});

// The queue as the browse screen mounts it: the toggle and the open panel over the hook.
function Harness(props: { gameId: string | null; options?: DownloadQueueOptions; onQueue?: (queue: DownloadQueue) => void }) {
  const queue = useDownloadQueue(props.gameId, props.options);
  props.onQueue?.(queue);
  return (
    <>
      <DownloadQueueButton queue={queue} open onToggle={() => {}} />
      <DownloadQueuePanel queue={queue} open onClose={() => {}} />
    </>
  );
}

const flush = () => act(async () => {});
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const rowOf = (name: string) => screen.getByText(name, { selector: ".download-queue-row__name" }).closest("li") as HTMLElement;
const rowById = (id: string) => document.querySelector(`li[data-task-id="${id}"]`) as HTMLElement;
const rowIds = () => Array.from(document.querySelectorAll("li[data-task-id]")).map((row) => row.getAttribute("data-task-id"));
const commands = (bridge: FakeBridge, name: string) => bridge.calls.filter((call) => call.command === name);
const progress = (taskId: string, receivedBytes: number, totalBytes: number, stage = "下载中") => ({ taskId, receivedBytes, totalBytes, stage });

describe("the download queue", () => {
  let bridge: FakeBridge;
  let startAnswer: () => Promise<unknown>;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(1_000_000);
    startAnswer = () => new Promise(() => {});
    bridge = installFakeBridge({
      download_mod_and_import: () => startAnswer(),
      pause_download: () => Promise.reject("下载任务不存在"),
      resume_download: () => Promise.reject("下载任务不存在"),
      cancel_download: () => Promise.reject("下载任务不存在"),
      open_download_folder: () => Promise.reject("文件尚未下载完成"),
      launch_download_tool: () => "/tools/pcl.exe",
    });
  });
  afterEach(() => vi.useRealTimers());

  async function mount(gameId: string | null = "g1", options?: DownloadQueueOptions) {
    let queue!: DownloadQueue;
    const element = (id: string | null) => <Harness gameId={id} options={options} onQueue={(value) => (queue = value)} />;
    const view = render(element(gameId));
    await flush();
    return { view, queue: () => queue, selectGame: (id: string | null) => view.rerender(element(id)) };
  }

  it("starts a download with the page's metadata and lists it until its events end it", async () => {
    const { queue } = await mount();
    act(() =>
      queue().startDownload("https://cdn.example/files/Lantern.zip", {
        name: " 网页灯笼 ",
        description: "  ",
        imageUrl: " https://cdn.example/cover.png ",
        pageUrl: "https://mods.example/1",
      }),
    );
    const [call] = commands(bridge, "download_mod_and_import");
    expect(call.args).toEqual({
      url: "https://cdn.example/files/Lantern.zip",
      gameId: "g1",
      metadata: { name: " 网页灯笼 ", description: "  ", imageUrl: " https://cdn.example/cover.png ", pageUrl: "https://mods.example/1" },
      taskId: expect.stringMatching(/^dl-1000000-[0-9a-z]{6}$/),
    });
    const taskId = call.args.taskId as string;
    const [entry] = queue().entries;
    expect(entry).toEqual({
      id: taskId,
      name: "网页灯笼",
      status: "downloading",
      received: 0,
      total: 0,
      speed: 0,
      stage: "等待下载…",
      url: "https://cdn.example/files/Lantern.zip",
    });
    const row = rowOf("网页灯笼");
    expect(within(row).getByText("cdn.example/files/Lantern.zip").getAttribute("title")).toBe("https://cdn.example/files/Lantern.zip");
    // With nothing known of the size: the received bytes and an indeterminate bar.
    expect(within(row).getByText("0 B")).toBeTruthy();
    expect(row.querySelector(".download-queue-row__fill--sweep")).toBeTruthy();

    // The first sample is the start's own (0 bytes at 1,000,000 ms): a report one second later has a rate.
    await advance(1000);
    act(() => bridge.push("mod-download-progress", progress(taskId, 512, 1024)));
    expect(queue().entries[0]).toMatchObject({ received: 512, total: 1024, speed: 512, stage: "下载中" });
    expect(within(row).getByText("50% · 512 B/s")).toBeTruthy();
    expect(queue().activeCount).toBe(1);
  });

  it("starts a download for a click in the browsing view, into the game selected at that moment", async () => {
    const { queue, selectGame } = await mount("g1");
    selectGame("g2");
    const click = { url: "https://cdn.example/dl/Torch%20Light.pak", name: null, description: "火把", imageUrl: null, pageUrl: "https://mods.example/7" };
    act(() => bridge.push("browse-download-clicked", click));
    expect(commands(bridge, "download_mod_and_import").map((call) => ({ ...call.args, taskId: "" }))).toEqual([
      { url: click.url, gameId: "g2", metadata: { name: null, description: "火把", imageUrl: null, pageUrl: "https://mods.example/7" }, taskId: "" },
    ]);
    expect(queue().entries).toEqual([expect.objectContaining({ name: "Torch Light.pak", description: "火把", url: click.url })]);
  });

  it("holds each download the page started by itself as a 等待确认 row: nothing fetched until 下载 is pressed", async () => {
    const { queue } = await mount("g1");
    const held = (name: string, fromFrame = false) => ({
      url: `https://cdn.example/dl/${name}.zip`,
      fileName: `${name}.zip`,
      size: name === "a" ? 2048 : null,
      host: "cdn.example",
      pageUrl: "https://mods.example/7",
      fromFrame,
    });
    act(() => {
      for (const name of ["a", "b", "c"]) bridge.push("browse-download-held", held(name));
      bridge.push("browse-download-held", held("ad", true));
    });
    expect(commands(bridge, "download_mod_and_import")).toEqual([]);
    expect(queue().entries.map((entry) => [entry.name, entry.status])).toEqual([
      ["a.zip", "held"],
      ["b.zip", "held"],
      ["c.zip", "held"],
      ["ad.zip", "held"],
    ]);
    expect(queue().activeCount).toBe(0);
    const first = rowOf("a.zip");
    expect(within(first).getByText("等待确认")).toBeTruthy();
    expect(within(first).getByText("来自 cdn.example · 2.0 KB · 由页面发起 mods.example/7")).toBeTruthy();
    expect(within(rowOf("ad.zip")).getByText("来自 cdn.example · 页面内嵌框架，所在页面 mods.example/7")).toBeTruthy();

    fireEvent.click(within(rowOf("b.zip")).getByRole("button", { name: "忽略" }));
    fireEvent.click(within(first).getByRole("button", { name: "下载" }));
    expect(commands(bridge, "download_mod_and_import").map((call) => ({ ...call.args, taskId: "" }))).toEqual([
      { url: "https://cdn.example/dl/a.zip", gameId: "g1", metadata: { name: "a.zip", description: null, imageUrl: null, pageUrl: null }, taskId: "" },
    ]);
    expect(queue().entries.map((entry) => [entry.name, entry.status])).toEqual([
      ["c.zip", "held"],
      ["ad.zip", "held"],
      ["a.zip", "downloading"],
    ]);
  });

  it("turns an entry to importing on a stage with 导入 and ends it with 已入库, removed after 4,000 ms", async () => {
    const { queue } = await mount();
    act(() => bridge.push("mod-download-progress", progress("ai-1", 100, 1000)));
    await advance(500);
    act(() => bridge.push("mod-download-progress", progress("ai-1", 1000, 0, "下载完成，正在导入...")));
    expect(queue().entries[0]).toMatchObject({ status: "importing", speed: 0, total: 1000, received: 1000 });
    const row = rowOf("MOD");
    expect(within(row).getByText("下载完成，正在解压入库…")).toBeTruthy();
    expect(within(row).queryAllByRole("button")).toEqual([]);
    expect(queue().activeCount).toBe(1);

    act(() => bridge.push("mod-downloaded", { taskId: "ai-1", gameId: "g1" }));
    expect(queue().entries[0]).toMatchObject({ status: "done", speed: 0, stage: "已入库", received: 1000 });
    expect(within(row).getByText("已自动入库到当前游戏")).toBeTruthy();
    expect(queue().activeCount).toBe(0);
    // A later progress report cannot move a finished entry back.
    act(() => bridge.push("mod-download-progress", progress("ai-1", 5, 10)));
    expect(queue().entries[0].status).toBe("done");
    await advance(3999);
    expect(rowIds()).toEqual(["ai-1"]);
    await advance(1);
    expect(rowIds()).toEqual([]);
    expect(screen.getByText("暂无下载任务")).toBeTruthy();
  });

  it("keeps a finished entry as an error when an error arrives within the 4,000 ms", async () => {
    const { queue } = await mount();
    act(() => bridge.push("mod-download-progress", progress("ai-2", 10, 10)));
    act(() => bridge.push("mod-downloaded", { taskId: "ai-2", gameId: "g1" }));
    await advance(3000);
    act(() => bridge.push("mod-download-error", { taskId: "ai-2", message: "导入失败：磁盘已满" }));
    await advance(5000);
    expect(queue().entries).toEqual([
      expect.objectContaining({ id: "ai-2", status: "error", error: "导入失败：磁盘已满", stage: "下载失败", speed: 0 }),
    ]);
    // Finished and failed rows offer their removal.
    fireEvent.click(within(rowOf("MOD")).getByRole("button", { name: "移除" }));
    expect(rowIds()).toEqual([]);
  });

  it("ignores a finish and an error for ids it does not know, and adds MOD rows in arrival order", async () => {
    const { queue } = await mount();
    act(() => bridge.push("mod-downloaded", { taskId: "x", gameId: "g1" }));
    act(() => bridge.push("mod-download-error", { taskId: "y", message: "连接超时" }));
    expect(queue().entries).toEqual([]);
    act(() => bridge.push("mod-download-progress", progress("b", 1, 0)));
    act(() => bridge.push("mod-download-progress", progress("a", 1, 0)));
    act(() => bridge.push("mod-download-progress", progress("b", 2, 0)));
    expect(rowIds()).toEqual(["b", "a"]);
    expect(queue().entries.map((entry) => entry.name)).toEqual(["MOD", "MOD"]);
    expect(screen.getByTestId("download-queue-badge").textContent).toBe("2");
  });

  it("leaves the speed alone for reports 50 ms apart or closer", async () => {
    const { queue } = await mount();
    act(() => bridge.push("mod-download-progress", progress("s", 0, 100_000)));
    await advance(1000);
    act(() => bridge.push("mod-download-progress", progress("s", 10_000, 100_000)));
    expect(queue().entries[0].speed).toBe(10_000);
    await advance(50);
    act(() => bridge.push("mod-download-progress", progress("s", 90_000, 100_000)));
    expect(queue().entries[0]).toMatchObject({ speed: 10_000, received: 90_000 });
    await advance(950);
    // Against the sample of 1,000 ms ago: 80,000 B/s instant, smoothed with the 10,000 before.
    act(() => bridge.push("mod-download-progress", progress("s", 90_000, 100_000)));
    expect(queue().entries[0].speed).toBeCloseTo(10_000 * 0.6 + 80_000 * 0.4, 6);
  });

  it("cancels at once, and nothing the back end says of the task afterwards brings the row back", async () => {
    let fail!: (reason: unknown) => void;
    startAnswer = () => new Promise((_, reject) => (fail = reject));
    const { queue } = await mount();
    act(() => queue().startDownload("https://cdn.example/files/Torch.pak"));
    const taskId = queue().entries[0].id;
    fireEvent.click(within(rowOf("Torch.pak")).getByRole("button", { name: "✕ 取消" }));
    expect(rowIds()).toEqual([]);
    expect(commands(bridge, "cancel_download").map((call) => call.args)).toEqual([{ taskId }]);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    act(() => bridge.push("mod-download-error", { taskId, message: "下载已取消" }));
    act(() => bridge.push("mod-download-progress", progress(taskId, 10, 100)));
    act(() => bridge.push("mod-downloaded", { taskId, gameId: "g1" }));
    await act(async () => fail("下载已取消"));
    expect(queue().entries).toEqual([]);
    expect(errors).toHaveBeenCalledWith("下载入库失败", "下载已取消");
  });

  it("removes a listed row that the back end reports cancelled and keeps late progress out", async () => {
    const { queue } = await mount();
    act(() => bridge.push("mod-download-progress", progress("ai-3", 10, 100)));
    act(() => bridge.push("mod-download-progress", progress("ai-4", 10, 100)));
    act(() => bridge.push("mod-download-error", { taskId: "ai-3", message: "下载已取消" }));
    expect(rowIds()).toEqual(["ai-4"]);
    act(() => bridge.push("mod-download-progress", progress("ai-3", 20, 100)));
    expect(rowIds()).toEqual(["ai-4"]);
    // Any other failure text is a failure.
    act(() => bridge.push("mod-download-error", { taskId: "ai-4", message: "分片下载失败: HTTP 500" }));
    expect(queue().entries).toEqual([expect.objectContaining({ id: "ai-4", status: "error", error: "分片下载失败: HTTP 500" })]);
  });

  it("shows a failed start call unless an event ended the entry first", async () => {
    const rejects: ((reason: unknown) => void)[] = [];
    startAnswer = () => new Promise((_, reject) => rejects.push(reject));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { queue } = await mount();
    act(() => queue().startDownload("https://cdn.example/one.zip"));
    act(() => queue().startDownload("https://cdn.example/two.zip"));
    const [one, two] = queue().entries.map((entry) => entry.id);
    act(() => bridge.push("mod-download-error", { taskId: two, message: "分片下载失败: HTTP 404" }));
    await act(async () => {
      rejects[0]("网络错误");
      rejects[1]("另一段文字");
    });
    expect(queue().entries).toEqual([
      expect.objectContaining({ id: one, status: "error", error: "网络错误" }),
      expect.objectContaining({ id: two, status: "error", error: "分片下载失败: HTTP 404" }),
    ]);
  });

  it("pauses and resumes at once whatever the back end answers, and progress keeps the pause", async () => {
    const { queue } = await mount();
    act(() => bridge.push("mod-download-progress", progress("p", 10, 100)));
    fireEvent.click(within(rowOf("MOD")).getByRole("button", { name: "⏸ 暂停" }));
    expect(queue().entries[0]).toMatchObject({ paused: true, stage: "已暂停" });
    await advance(100);
    act(() => bridge.push("mod-download-progress", progress("p", 20, 100, "下载中 2/4")));
    expect(queue().entries[0]).toMatchObject({ paused: true, stage: "下载中 2/4" });
    fireEvent.click(within(rowOf("MOD")).getByRole("button", { name: "▶ 继续" }));
    expect(queue().entries[0]).toMatchObject({ paused: false, stage: "下载中…" });
    expect(bridge.calls.map((call) => call.command)).toEqual(["pause_download", "resume_download"]);
    expect(within(rowOf("MOD")).getByRole("button", { name: "⏸ 暂停" })).toBeTruthy();
  });

  it("offers open file on a finished row, and 清除已完成 clears every finished row of any kind", async () => {
    const { queue } = await mount();
    act(() => bridge.push("mod-download-progress", progress("d1", 10, 10)));
    act(() => bridge.push("mod-download-progress", progress("run", 10, 100)));
    act(() => bridge.push("mod-downloaded", { taskId: "d1", gameId: "g1" }));
    act(() =>
      queue().update((entries) =>
        new Map(entries).set("ws-1", {
          id: "ws-1", name: "工坊物品", status: "done", received: 0, total: 0, speed: 0, stage: "已下载到本地", kind: "workshop", percent: 100,
        }),
      ),
    );
    fireEvent.click(within(rowById("d1")).getByRole("button", { name: "📂 打开文件" }));
    expect(commands(bridge, "open_download_folder").map((call) => call.args)).toEqual([{ taskId: "d1" }]);
    expect(screen.getByTestId("download-queue-badge").textContent).toBe("1");
    expect(screen.getByText("1 个进行中")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "清除已完成" }));
    expect(rowIds()).toEqual(["run"]);
    // The pending removal of d1 went with it.
    await advance(5000);
    expect(rowIds()).toEqual(["run"]);
  });

  it("starts nothing without a selected game and says why on the screen's notice line", async () => {
    const notify = vi.fn();
    const { queue } = await mount(null, { notify });
    act(() => queue().startDownload("https://cdn.example/files/Lantern.zip"));
    expect(notify).toHaveBeenCalledWith(kNoGameText, 5000);
    expect(queue().entries).toEqual([]);
    expect(commands(bridge, "download_mod_and_import")).toEqual([]);
  });

  it("copies the direct address and starts the download tool with notices, and shows them itself without a notice line", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      const { queue } = await mount();
      act(() => queue().startDownload("https://cdn.example/files/Lantern.zip"));
      fireEvent.click(screen.getByRole("button", { name: "复制" }));
      await flush();
      expect(writeText).toHaveBeenCalledWith("https://cdn.example/files/Lantern.zip");
      expect(screen.getByRole("status").textContent).toBe("下载直链已复制，可粘贴到 PCL / IDM / aria2");
      writeText.mockImplementation(() => Promise.reject(new Error("denied")));
      fireEvent.click(screen.getByRole("button", { name: "复制" }));
      await flush();
      expect(screen.getByRole("status").textContent).toBe("复制失败，请手动选中复制");
      fireEvent.click(screen.getByRole("button", { name: "打开 PCL" }));
      await flush();
      expect(screen.getByRole("status").textContent).toBe("已启动 PCL，可把下面复制的直链粘到「下载自定义文件」里");
      bridge.answers.set("launch_download_tool", () => Promise.reject("未找到 PCL"));
      fireEvent.click(screen.getByRole("button", { name: "打开 PCL" }));
      await flush();
      expect(screen.getByRole("status").textContent).toBe("未找到 PCL");
      await advance(5000);
      expect(screen.queryByRole("status")).toBeNull();
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  it("goes back to the site through the screen, with the short name and the full one as tooltip", async () => {
    const onBackToSite = vi.fn();
    const onClose = vi.fn();
    function Screen() {
      const queue = useDownloadQueue("g1", { site: { name: "N网 (NexusMods)", url: "https://nexus.example/games/x" }, onBackToSite });
      return <DownloadQueuePanel queue={queue} open onClose={onClose} />;
    }
    render(<Screen />);
    const back = screen.getByRole("button", { name: "← 返回N网" });
    expect(back.getAttribute("title")).toBe("返回 N网 (NexusMods)");
    fireEvent.click(back);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onBackToSite).toHaveBeenCalledTimes(1);
  });

  it("navigates the browsing view itself when the screen gives no way back, failures ignored", async () => {
    bridge.answers.set("navigate_browse_webview", () => Promise.reject("浏览窗口尚未创建"));
    function Screen() {
      const queue = useDownloadQueue("g1", { site: { name: "Thunderstore", url: "https://thunderstore.example/c/valheim/" } });
      return <DownloadQueuePanel queue={queue} open onClose={() => {}} />;
    }
    render(<Screen />);
    fireEvent.click(screen.getByRole("button", { name: "← 返回Thunderstore" }));
    await flush();
    expect(commands(bridge, "navigate_browse_webview").map((call) => call.args)).toEqual([{ url: "https://thunderstore.example/c/valheim/" }]);
  });

  it.each([
    ["this machine", "http://127.0.0.1:8080/cover.png"],
    ["a private address", "http://10.0.0.7/cover.png"],
    ["a public address", "https://cdn.example/cover.png"],
  ])("never asks for the picture a page named at %s: the row keeps its texts, the back end gets the address", async (_, imageUrl) => {
    await mount();
    const click = { url: "https://cdn.example/files/Lantern.zip", name: "网页灯笼", description: "一盏灯", imageUrl, pageUrl: "https://mods.example/1" };
    act(() => bridge.push("browse-download-clicked", click));
    const row = rowOf("网页灯笼");
    expect(within(row).getByText("一盏灯")).toBeTruthy();
    expect(document.querySelector(`img[src="${imageUrl}"]`)).toBeNull();
    expect(row.querySelector("img")).toBeNull();
    // The back end fetches it, refusing every address that is not public, for the mod's own cover.
    expect(commands(bridge, "download_mod_and_import")[0].args.metadata).toEqual({ name: "网页灯笼", description: "一盏灯", imageUrl, pageUrl: click.pageUrl });
  });

  it("listens only while mounted and only in the desktop program", async () => {
    const { view } = await mount();
    for (const event of ["mod-download-progress", "mod-downloaded", "mod-download-error"]) expect(bridge.listenerCount(event)).toBe(1);
    view.unmount();
    for (const event of ["mod-download-progress", "mod-downloaded", "mod-download-error"]) expect(bridge.listenerCount(event)).toBe(0);
    delete window.__KORVEL__;
    render(<Harness gameId="g1" />);
    expect(screen.queryByText("下载队列", { selector: "button span" })).toBeNull();
  });
});
