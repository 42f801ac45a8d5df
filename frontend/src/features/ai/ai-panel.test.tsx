import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import type { PerGameMaps } from "../../lib/per-game-maps";
import { RootActionsContext, type RootActions } from "../../lib/root-actions";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { fakeRootActions } from "../../test/root-actions";
import {
  appendDelta,
  appendImages,
  applyDownloadDone,
  applyDownloadError,
  applyDownloadProgress,
  downloadPageText,
  downloadSideText,
  formatTransferSize,
  splitAnswerLinks,
  type AiEntry,
  type DownloadEntry,
} from "./chat-model";
import { AiAssistant } from "./components/ai-assistant";

const kUsable = { enabled: true, model: "deepseek-v4-pro", hasApiKey: true, apiKeyHint: "…abcd" };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// Files are read by name: a name starting with "bad" cannot be read.
const readImage = (file: File) =>
  file.name.startsWith("bad") ? Promise.reject(new Error("unreadable")) : Promise.resolve(`data:${file.type};base64,${file.name}`);
const image = (name: string, type = "image/png") => new File(["x"], name, { type });

function renderAssistant(over: Partial<RootActions> = {}, webViewVisible = false, onOpenChange?: (open: boolean) => void) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const actions = fakeRootActions({ perGame: {} as PerGameMaps, ...over });
  const tree = (visible: boolean) => (
    <QueryClientProvider client={client}>
      <RootActionsContext.Provider value={actions}>
        <AiAssistant webViewVisible={visible} onOpenChange={onOpenChange} readImage={readImage} />
      </RootActionsContext.Provider>
    </QueryClientProvider>
  );
  const view = render(tree(webViewVisible));
  return { ...view, showView: (visible: boolean) => view.rerender(tree(visible)) };
}

// Opens the panel once the settings have been read, so that the click knows whether the assistant is usable.
async function openPanel(usable = true) {
  const orb = screen.getByLabelText("打开 AI 助手");
  if (usable) await waitFor(() => expect(orb.getAttribute("title")).toBe("AI 助手：帮你找 mod、给链接"));
  fireEvent.click(orb);
  await screen.findByTestId("ai-panel");
}

const input = () => screen.getByLabelText("消息") as HTMLTextAreaElement;
const push = (bridge: FakeBridge, event: string, payload: unknown) => act(async () => bridge.push(event, payload));
const callsOf = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);

async function say(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  fireEvent.keyDown(input(), { key: "Enter" });
  await act(async () => {});
}

const kinds = (entries: AiEntry[]) => entries.map((entry) => entry.kind);

describe("streamed answers", () => {
  it("join the answer of the turn above its tool rows, and a new user message starts a new answer", () => {
    let list: AiEntry[] = [{ kind: "user", id: 1, text: "找 mod", images: [] }];
    list = appendDelta(list, "reasoning", "想一想");
    list = appendDelta(list, "text", "我先搜一下。");
    list = [...list, { kind: "tool", id: 2, summary: "搜索 完成", ok: true }];
    list = [...list, { kind: "error", id: 3, text: "x" }];
    list = appendDelta(list, "text", "找到了");
    expect(kinds(list)).toEqual(["user", "assistant", "tool", "error"]);
    expect(list[1]).toMatchObject({ text: "我先搜一下。找到了", reasoning: "想一想" });

    list = [...list, { kind: "user", id: 4, text: "再来", images: [] }];
    list = appendDelta(list, "text", "好");
    expect(kinds(list)).toEqual(["user", "assistant", "tool", "error", "user", "assistant"]);
    expect(list[5]).toMatchObject({ text: "好", reasoning: "" });
    // Nothing at all yet: a new answer.
    expect(appendDelta([], "reasoning", "r")).toMatchObject([{ kind: "assistant", text: "", reasoning: "r" }]);
  });
});

describe("links in answers", () => {
  it.each([
    ["见 https://a.example/x y", "https://a.example/x"],
    ["<https://a.example/x>", "https://a.example/x"],
    ['"https://a.example/x"', "https://a.example/x"],
    ["'http://a.example/x'", "http://a.example/x"],
    ["（https://a.example/x）后面", "https://a.example/x"],
    ["(https://a.example/x)", "https://a.example/x"],
    ["【https://a.example/x】", "https://a.example/x"],
    ["https://a.example/mods/1?tab=files。好", "https://a.example/mods/1?tab=files。好"],
  ])("%s links %s", (text, link) => {
    expect(splitAnswerLinks(text).filter((part) => part.kind === "link").map((part) => part.text)).toEqual([link]);
  });

  it("keep the rest as plain text, markup included", () => {
    expect(splitAnswerLinks("a <b>https://x.example</b> c")).toEqual([
      { kind: "text", text: "a <b>" },
      { kind: "link", text: "https://x.example" },
      { kind: "text", text: "</b> c" },
    ]);
    expect(splitAnswerLinks("ftp://x.example and www.x.example")).toEqual([{ kind: "text", text: "ftp://x.example and www.x.example" }]);
  });
});

describe("download rows", () => {
  const progress = (list: AiEntry[], received: number, total: number | null) =>
    applyDownloadProgress(list, { taskId: "t1", receivedBytes: received, totalBytes: total, stage: "下载中" });

  it("keep the percent to one decimal and at most 100, and none without a total", () => {
    expect(progress([], 1, 3)[0]).toMatchObject({ percent: 33.3 });
    expect(progress([], 2, 3)[0]).toMatchObject({ percent: 66.7 });
    expect(progress([], 5, 4)[0]).toMatchObject({ percent: 100 });
    expect(progress([], 5, 0)[0]).toMatchObject({ percent: null });
    expect(progress([], 5, null)[0]).toMatchObject({ percent: null });
  });

  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [1.5 * 1024 * 1024, "1.5 MB"],
    [12 * 1024 * 1024, "12 MB"],
    [10 * 1024, "10 KB"],
    [3 * 1024 ** 4, "3072 GB"],
  ])("write %d bytes as %s", (bytes, text) => expect(formatTransferSize(bytes)).toBe(text));

  it("update the task's running row, complete it, and start a new row after it is done", () => {
    let list = progress([], 1024, 2048);
    list = progress(list, 2048, 2048);
    expect(list).toHaveLength(1);
    expect(downloadSideText(list[0] as DownloadEntry)).toBe("2.0 KB / 2.0 KB");
    list = applyDownloadDone(list, "t1");
    expect(list[0]).toMatchObject({ percent: 100, stage: "已完成并入库", done: true });
    list = progress(list, 10, 0);
    expect(list).toHaveLength(2);
    expect(downloadSideText(list[1] as DownloadEntry)).toBe("准备中…");
    // A finish without any progress still shows as one finished row.
    expect(applyDownloadDone([], "t9")).toMatchObject([{ taskId: "t9", done: true, received: 0, percent: 100 }]);
    expect(downloadSideText(applyDownloadDone([], "t9")[0] as DownloadEntry)).toBe("完成");
  });

  it("show a download that fails before any progress as one failed row with the message", async () => {
    const bridge = installFakeBridge({ ai_get_config: () => kUsable });
    renderAssistant();
    await openPanel();
    await push(bridge, "mod-download-progress", { taskId: "t2", receivedBytes: 100, totalBytes: null, stage: "连接中" });
    await push(bridge, "mod-download-error", { taskId: "t1", message: "HTTP 404" });
    const rows = screen.getAllByTestId("ai-download");
    expect(rows).toHaveLength(2);
    // Without a total the bar runs at 30 %.
    expect((rows[0].querySelector(".ai-download__fill") as HTMLElement).style.width).toBe("30%");
    expect(rows[0].textContent).toBe("⬇连接中准备中…");
    expect(rows[1].textContent).toBe("❌下载失败HTTP 404");
    expect(rows[1].querySelector(".ai-download__bar")).toBeNull();
    expect(applyDownloadError([], "t1", "m")).toMatchObject([{ percent: null, received: 0, done: true, failure: "m" }]);
  });
});

describe("the chat panel", () => {
  it("sends the first message under a session of its own naming, then with the answered one, also after clearing", async () => {
    const bridge = installFakeBridge({ ai_get_config: () => kUsable, ai_chat: () => "s-1", ai_reset: () => null });
    renderAssistant();
    await openPanel();
    expect(screen.getByTestId("ai-list").textContent).toContain("我帮你找 mod");
    expect(screen.getByTestId("ai-panel").textContent).not.toContain("AI 设置");
    await say("  在吗  ");
    expect(callsOf(bridge, "ai_chat")[0].args).toEqual({ sessionId: expect.stringMatching(/^page-[0-9a-f]{24}$/), message: "在吗", images: null });
    expect(screen.getByTestId("ai-user").textContent).toBe("在吗");
    expect(input().value).toBe("");
    await push(bridge, "ai-done", { sessionId: "s-1", promptTokens: 1000, completionTokens: 234, cachedTokens: 0, costYuan: 0.002216 });
    expect(screen.getByText("本轮 1234 tokens ≈ 0.0022 元")).toBeTruthy();

    fireEvent.click(screen.getByText("清空"));
    await act(async () => {});
    expect(callsOf(bridge, "ai_reset").map((call) => call.args)).toEqual([{ sessionId: "s-1" }]);
    expect(screen.queryByTestId("ai-user")).toBeNull();
    expect(screen.queryByText(/本轮/)).toBeNull();
    await say("再问");
    expect(callsOf(bridge, "ai_chat")[1].args).toEqual({ sessionId: "s-1", message: "再问", images: null });
  });

  it("lets a confirmation be answered only once the first chat answer has arrived", async () => {
    const chat = deferred<string>();
    const bridge = installFakeBridge({
      ai_get_config: () => kUsable,
      ai_chat: () => chat.promise,
      ai_confirm: () => "ok",
    });
    renderAssistant();
    await openPanel();
    await say("下载它");
    await push(bridge, "ai-confirm-required", { sessionId: "s-7", toolCallId: "c", toolName: "t", summary: "从 N网下载并入库：灯笼", arguments: {} });
    expect(screen.getByText("上方有待确认的操作，先处理它再继续对话。")).toBeTruthy();
    expect(input().disabled).toBe(true);
    expect(screen.getByTestId("ai-orb-dot")).toBeTruthy();
    fireEvent.click(screen.getByText("确认执行"));
    await act(async () => {});
    expect(callsOf(bridge, "ai_confirm")).toEqual([]);
    expect(screen.getByText("确认执行")).toBeTruthy();

    await act(async () => chat.resolve("s-7"));
    fireEvent.click(screen.getByText("确认执行"));
    await act(async () => {});
    expect(callsOf(bridge, "ai_confirm").map((call) => call.args)).toEqual([{ sessionId: "s-7", approved: true }]);
    expect(screen.getByTestId("ai-confirm").textContent).toContain("已确认执行");
    expect(screen.queryByTestId("ai-orb-dot")).toBeNull();
  });

  it("ends waiting when the confirmation's answer came without an end event, but never a newer turn's", async () => {
    const answers: ReturnType<typeof deferred<string>>[] = [];
    const bridge = installFakeBridge({
      ai_get_config: () => kUsable,
      ai_chat: () => "s-1",
      ai_confirm: () => {
        answers.push(deferred<string>());
        return answers.at(-1)!.promise;
      },
      ai_stop_waiting: () => null,
    });
    renderAssistant();
    await openPanel();
    const confirmCard = async () => {
      await say("装上");
      await push(bridge, "ai-confirm-required", { sessionId: "s-1", toolCallId: "c", toolName: "t", summary: "启用 mod：a", arguments: {} });
    };
    await confirmCard();
    fireEvent.click(screen.getByText("取消"));
    await act(async () => {});
    expect(screen.getByText("思考中…")).toBeTruthy();
    await act(async () => answers[0].resolve("当前没有待确认的操作。"));
    expect(screen.queryByText("思考中…")).toBeNull();
    expect(screen.getByTestId("ai-confirm").textContent).toContain("已取消");

    // A second card; its answer is late, and the user has stopped waiting and sent a new message meanwhile.
    await push(bridge, "ai-done", { sessionId: "s-1", promptTokens: 1, completionTokens: 1, cachedTokens: 0, costYuan: 0 });
    await confirmCard();
    fireEvent.click(screen.getAllByText("确认执行").at(-1)!);
    await act(async () => {});
    fireEvent.click(screen.getByText("停止等待"));
    expect(screen.getAllByTestId("ai-error").at(-1)?.textContent).toBe(
      "已停止等待本次回复。后端可能仍在处理（下载会继续），你可以继续发消息；若长时间无响应建议重启管理器并把 ai.log 发我。",
    );
    // The back end is told, so that it ends the turn and the next message does not wait behind it.
    await act(async () => {});
    expect(callsOf(bridge, "ai_stop_waiting").map((call) => call.args)).toEqual([{ sessionId: "s-1" }]);
    await say("还在吗");
    expect(screen.getByText("思考中…")).toBeTruthy();
    await act(async () => answers[1].resolve("已执行"));
    expect(screen.getByText("思考中…")).toBeTruthy();
  });

  it("names the first turn's session to the back end when the user stops waiting before its answer", async () => {
    const first = deferred<string>();
    const bridge = installFakeBridge({
      ai_get_config: () => kUsable,
      ai_chat: (args) => (callsOf(bridge, "ai_chat").length === 1 ? first.promise : args.sessionId),
      ai_stop_waiting: () => null,
      ai_reset: () => null,
    });
    renderAssistant();
    await openPanel();
    await say("在吗");
    const named = callsOf(bridge, "ai_chat")[0].args.sessionId;
    fireEvent.click(screen.getByText("停止等待"));
    await act(async () => {});
    expect(callsOf(bridge, "ai_stop_waiting").map((call) => call.args)).toEqual([{ sessionId: named }]);
    // The next message goes out at once, in the same session.
    await say("还在吗");
    expect(callsOf(bridge, "ai_chat")[1].args).toEqual({ sessionId: named, message: "还在吗", images: null });
    fireEvent.click(screen.getByText("清空"));
    await act(async () => {});
    expect(callsOf(bridge, "ai_reset").map((call) => call.args)).toEqual([{ sessionId: named }]);
  });

  it("lists a turn's error once when the command repeats the event's text, and a command failure of its own", async () => {
    let failure = "";
    const bridge = installFakeBridge({
      ai_get_config: () => kUsable,
      ai_chat: async () => {
        if (failure === "API Key 无效") bridge.push("ai-error", { sessionId: "s", message: failure });
        throw failure;
      },
    });
    renderAssistant();
    await openPanel();
    failure = "API Key 无效";
    await say("一");
    failure = "一次最多发 3 张图片。";
    await say("二");
    expect(screen.getAllByTestId("ai-error").map((row) => row.textContent)).toEqual(["API Key 无效", "一次最多发 3 张图片。"]);
    expect(screen.queryByText("思考中…")).toBeNull();
  });

  it("keeps at most three pending images, of image files only, and sends a message of images alone", async () => {
    const bridge = installFakeBridge({ ai_get_config: () => kUsable, ai_chat: () => "s-1" });
    renderAssistant();
    await openPanel();
    const paste = (files: File[]) => fireEvent.paste(input(), { clipboardData: { files } });
    const pending = () => screen.queryAllByTestId("ai-pending-image").map((node) => node.querySelector("img")?.getAttribute("src"));

    // Text on the clipboard alone pastes as usual.
    expect(paste([new File(["x"], "a.txt", { type: "text/plain" })])).toBe(true);
    paste([image("1.png"), image("2.png"), image("3.png"), image("4.png")]);
    await waitFor(() => expect(pending()).toHaveLength(3));
    expect(pending()).toEqual(["data:image/png;base64,1.png", "data:image/png;base64,2.png", "data:image/png;base64,3.png"]);

    fireEvent.click(screen.getAllByTitle("移除这张图")[0]);
    fireEvent.click(screen.getAllByTitle("移除这张图")[0]);
    expect(pending()).toEqual(["data:image/png;base64,3.png"]);
    // Of what is given only images count, an unreadable one is dropped, and the pending list fills up to three.
    fireEvent.drop(input(), {
      dataTransfer: { files: [new File(["x"], "n.txt", { type: "text/plain" }), image("bad.png"), image("5.jpg", "image/jpeg"), image("6.png"), image("7.png")] },
    });
    await waitFor(() => expect(pending()).toHaveLength(3));
    expect(pending()).toEqual(["data:image/png;base64,3.png", "data:image/jpeg;base64,5.jpg", "data:image/png;base64,6.png"]);
    expect(screen.queryAllByTestId("ai-pending-image").map((node) => node.getAttribute("data-testid"))).toHaveLength(3);

    fireEvent.click(screen.getByText("发送"));
    await act(async () => {});
    expect(callsOf(bridge, "ai_chat")[0].args).toEqual({
      sessionId: expect.stringMatching(/^page-/),
      message: "",
      images: ["data:image/png;base64,3.png", "data:image/jpeg;base64,5.jpg", "data:image/png;base64,6.png"],
    });
    expect(screen.getByTestId("ai-user").textContent).toBe("（图片）");
    expect(screen.getByTestId("ai-user").querySelectorAll("img")).toHaveLength(3);
    expect(pending()).toEqual([]);
  });

  it("appends to the pending images from a paste of two onto two: one more", () => {
    const two = appendImages([], ["a", "b"]);
    expect(appendImages(two, ["c", "d", "e"]).map((image) => image.dataUrl)).toEqual(["a", "b", "c"]);
    expect(two[0].id).toMatch(/^img-\d+-[0-9a-z]{5}$/);
  });

  it("opens a download page in the browsing view and says what to click, or gives the address to open by hand", async () => {
    let opened = true;
    const bridge = installFakeBridge({ ai_get_config: () => kUsable });
    const asked: string[] = [];
    renderAssistant({
      openInBrowsingView: async (url) => {
        asked.push(url);
        if (!opened) throw new Error("内嵌浏览器未能打开");
      },
    });
    await openPanel();
    const page = { url: "https://nexus.example/m/1?tab=files", domain: "d", modId: "1", gameId: "g", name: "灯笼", reason: "免费账号无法通过 API 直接取下载链接" };
    await push(bridge, "ai-open-download-page", page);
    opened = false;
    await push(bridge, "ai-open-download-page", { ...page, name: null, reason: "" });
    expect(asked).toEqual([page.url, page.url]);
    expect(screen.getAllByTestId("ai-error").map((row) => row.textContent)).toEqual([
      downloadPageText(page, true),
      downloadPageText({ ...page, name: null, reason: "" }, false),
    ]);
    expect(downloadPageText(page, true)).toBe(
      "免费账号无法通过 API 直接取下载链接：已打开文件页，请点一次「Mod manager download」或「Slow download」，管理器会自动接管下载。\n目标：灯笼\nhttps://nexus.example/m/1?tab=files",
    );
    expect(downloadPageText({ ...page, name: null, reason: "" }, false)).toBe(
      "需要网页授权：请手动打开下面这个链接，点一次「Mod manager download」或「Slow download」，管理器会自动接管下载。\nhttps://nexus.example/m/1?tab=files",
    );
  });
});

describe("the round button", () => {
  it("stays usable while the browsing view shows, tells the root its panel is open, and the view's showing closes it", async () => {
    const bridge = installFakeBridge({ ai_get_config: () => kUsable });
    const reported: boolean[] = [];
    const view = renderAssistant({}, true, (open) => reported.push(open));
    await act(async () => {});
    const orb = screen.getByLabelText("打开 AI 助手");
    expect(orb.className).not.toContain("floating-orb--dimmed");
    const reads = callsOf(bridge, "ai_get_config").length;
    await openPanel();
    expect(callsOf(bridge, "ai_get_config").length).toBeGreaterThan(reads);
    expect(reported).toEqual([false, true]);

    // The browse screen hides its view while the panel is open; a view that shows again closes the panel.
    view.showView(false);
    expect(screen.getByTestId("ai-panel")).toBeTruthy();
    view.showView(true);
    expect(screen.queryByTestId("ai-panel")).toBeNull();
    expect(reported).toEqual([false, true, false]);
  });

  it("opens the settings with the panel when the assistant has no key", async () => {
    const bridge = installFakeBridge({ ai_get_config: () => ({ ...kUsable, hasApiKey: false, apiKeyHint: "" }) });
    renderAssistant();
    await waitFor(() => expect(callsOf(bridge, "ai_get_config").length).toBeGreaterThan(0));
    await act(async () => {});
    await openPanel(false);
    expect(screen.getByText("AI 设置")).toBeTruthy();
    expect(screen.getByTestId("ai-list").textContent).toBe("还没配置 API Key。点本面板右上角的「设置」填一个 DeepSeek Key 就能用。");
    fireEvent.click(screen.getByText("完成"));
    expect(screen.queryByText("AI 设置")).toBeNull();
  });
});
