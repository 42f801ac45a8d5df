import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fake-bridge";
import { AiSettingsForm } from "./components/ai-settings-form";
import { FloatingPanel } from "./components/floating-panel";
import { kDefaultEndpoints, resetEndpointsForTests } from "../../client/endpoints";
import { apiKeyPageAddress } from "./deepseek-platform";
import { clampGeometry, defaultGeometry, loadGeometry, resizeGeometry, type PanelGeometry } from "./panel-geometry";

const kView = { width: 1280, height: 800 };
const frame = (x: number, y: number, width: number, height: number): PanelGeometry => ({ x, y, width, height });

describe("the frame's geometry", () => {
  it.each([
    ["a frame wider and taller than the viewport", frame(0, 20, 2000, 1200), frame(0, 20, 1264, 784)],
    ["a frame pushed out to the left keeps 88 px in view", frame(-900, 100, 460, 580), frame(-372, 100, 460, 580)],
    ["a frame pushed out to the right keeps 80 px in view", frame(1500, 100, 460, 580), frame(1200, 100, 460, 580)],
    ["a frame above the top stays 8 px from it", frame(100, -50, 460, 580), frame(100, 8, 460, 580)],
    ["a frame below the bottom keeps its header reachable", frame(100, 900, 460, 580), frame(100, 760, 460, 580)],
    ["a frame smaller than the least size grows to it", frame(100, 100, 100, 100), frame(100, 100, 320, 240)],
    // The top's bounds cross here (8 at least, 0 at most): the upper one wins.
    ["a viewport smaller than the least size keeps the least size", frame(100, 100, 460, 580), frame(100, 0, 320, 240), { width: 300, height: 40 }],
  ])("clamps %s", (_name, given, kept, view = kView) => {
    expect(clampGeometry(given, view)).toEqual(kept);
  });

  it("shrinks from the left edge no further than 320 px and keeps the right edge in place", () => {
    const start = frame(300, 100, 400, 500);
    expect(resizeGeometry(start, "w", 200, 0, kView)).toEqual(frame(380, 100, 320, 500));
    expect(resizeGeometry(start, "w", -100, 0, kView)).toEqual(frame(200, 100, 500, 500));
    expect(resizeGeometry(start, "nw", 50, 400, kView)).toEqual(frame(350, 360, 350, 240));
    expect(resizeGeometry(start, "se", 30, -400, kView)).toEqual(frame(300, 100, 430, 240));
  });

  it("starts 24 px from the right and bottom edges, within the viewport less the margins", () => {
    expect(defaultGeometry(kView)).toEqual(frame(796, 196, 460, 580));
    expect(defaultGeometry({ width: 600, height: 400 })).toEqual(frame(116, 8, 460, 384));
    expect(defaultGeometry(null)).toEqual(frame(40, 60, 460, 580));
  });

  it.each([
    ["nothing stored", null],
    ["text that is no JSON", "{x:1"],
    ["a member that is no number", JSON.stringify({ x: "1", y: 2, width: 400, height: 300 })],
    ["a missing member", JSON.stringify({ x: 1, y: 2, width: 400 })],
  ])("falls back to the default for %s", (_name, stored) => {
    if (stored !== null) localStorage.setItem("k", stored);
    expect(loadGeometry("k", kView)).toEqual(defaultGeometry(kView));
  });
});

describe("the floating frame", () => {
  afterEach(() => Object.assign(window, { innerWidth: 1024, innerHeight: 768 }));

  it("drags by its header, resizes from a handle, keeps both within the viewport and remembers them", () => {
    Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
    localStorage.setItem("panel", JSON.stringify({ x: 100, y: 100, width: 400, height: 300 }));
    let closed = 0;
    render(
      <FloatingPanel storageKey="panel" title="T" headerActions={<button type="button">act</button>} onClose={() => (closed += 1)}>
        body
      </FloatingPanel>,
    );
    const panel = screen.getByTestId("floating-panel");
    const header = screen.getByTitle("按住拖动");
    const stored = () => JSON.parse(localStorage.getItem("panel") ?? "null");

    fireEvent.pointerDown(header, { button: 0, clientX: 200, clientY: 120, pointerId: 1 });
    expect(panel.className).toContain("floating-panel--moving");
    fireEvent.pointerMove(header, { clientX: -2000, clientY: -500, pointerId: 1 });
    fireEvent.pointerUp(header, { pointerId: 1 });
    expect(stored()).toEqual({ x: -312, y: 8, width: 400, height: 300 });
    expect(panel.style.left).toBe("-312px");
    expect(panel.className).not.toContain("floating-panel--moving");

    // A press on a header button or the close mark starts no drag.
    fireEvent.pointerDown(screen.getByText("act"), { button: 0, clientX: 0, clientY: 0, pointerId: 2 });
    fireEvent.pointerMove(header, { clientX: 500, clientY: 500, pointerId: 2 });
    fireEvent.click(screen.getByLabelText("收起"));
    expect(closed).toBe(1);
    expect(stored()).toEqual({ x: -312, y: 8, width: 400, height: 300 });

    const east = panel.querySelector('[data-edge="e"]') as HTMLElement;
    expect(east.getAttribute("title")).toBe("拖动调整大小");
    fireEvent.pointerDown(east, { button: 0, clientX: 88, clientY: 200, pointerId: 3 });
    fireEvent.pointerMove(east, { clientX: 9000, clientY: 200, pointerId: 3 });
    fireEvent.pointerUp(east, { pointerId: 3 });
    expect(stored()).toEqual({ x: -312, y: 8, width: 1264, height: 300 });

    // A smaller window clamps the frame again.
    act(() => {
      Object.assign(window, { innerWidth: 800, innerHeight: 600 });
      window.dispatchEvent(new Event("resize"));
    });
    expect(stored()).toEqual({ x: -312, y: 8, width: 784, height: 300 });
  });
});

describe("the assistant's settings form", () => {
  const kStored = { enabled: false, model: "deepseek-v4-pro", hasApiKey: true, apiKeyHint: "…abcd" };

  function renderForm(onOpenKeyPage = () => {}) {
    return render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <AiSettingsForm onOpenKeyPage={onOpenKeyPage} />
      </QueryClientProvider>,
    );
  }
  const keyField = () => screen.getByLabelText("DeepSeek API Key") as HTMLInputElement;

  it("saves with an empty key field: the stored key stays, the model is kept and the assistant goes on", async () => {
    const bridge = installFakeBridge({
      ai_get_config: () => kStored,
      ai_save_config: ({ input }) => ({ ...kStored, ...(input as object), hasApiKey: true, apiKeyHint: "…abcd" }),
    });
    renderForm();
    await waitFor(() => expect(keyField().placeholder).toBe("已配置（尾号 …abcd），留空则不修改"));
    expect((screen.getByLabelText("模型") as HTMLSelectElement).value).toBe("deepseek-v4-pro");
    fireEvent.change(keyField(), { target: { value: "   " } });
    fireEvent.click(screen.getByText("保存"));
    await screen.findByText("已保存。");
    expect(bridge.calls.filter((call) => call.command === "ai_save_config").map((call) => call.args)).toEqual([
      { input: { enabled: true, model: "deepseek-v4-pro" } },
    ]);
    expect(keyField().value).toBe("");
  });

  it("sends a typed key trimmed, keeps it in the field when the save fails, and hides it unless shown", async () => {
    let refuse = true;
    const bridge = installFakeBridge({
      ai_get_config: () => {
        throw "读取设置失败";
      },
      ai_save_config: () => {
        if (refuse) throw "写入 desktop-shell.json 失败";
        return { enabled: true, model: "deepseek-flash", hasApiKey: true, apiKeyHint: "" };
      },
    });
    const opened: string[] = [];
    renderForm(() => opened.push(apiKeyPageAddress()));
    await act(async () => {});
    expect(keyField().placeholder).toBe("sk-…");
    expect(keyField().type).toBe("password");
    fireEvent.click(screen.getByText("显示"));
    expect(keyField().type).toBe("text");
    expect(screen.getByText("隐藏")).toBeTruthy();
    fireEvent.change(keyField(), { target: { value: " sk-new-key " } });
    fireEvent.keyDown(keyField(), { key: "Enter" });
    await screen.findByText("写入 desktop-shell.json 失败");
    expect(keyField().value).toBe(" sk-new-key ");
    refuse = false;
    fireEvent.keyDown(keyField(), { key: "Enter" });
    await screen.findByText("已保存。");
    expect(bridge.calls.filter((call) => call.command === "ai_save_config").map((call) => call.args)).toEqual([
      { input: { enabled: true, model: "deepseek-flash", apiKey: "sk-new-key" } },
      { input: { enabled: true, model: "deepseek-flash", apiKey: "sk-new-key" } },
    ]);
    expect(keyField().placeholder).toBe("已配置（尾号 ****），留空则不修改");
    fireEvent.click(screen.getByText("获取 API Key ↗"));
    expect(opened).toEqual(["https://platform.deepseek.com/api_keys"]);
  });

  it("sends the user to the key page of the program's DeepSeek platform address", () => {
    installFakeBridge({});
    resetEndpointsForTests({ ...kDefaultEndpoints, deepseekPlatform: "https://platform.deepseek.test/" });
    expect(apiKeyPageAddress()).toBe("https://platform.deepseek.test/api_keys");
    resetEndpointsForTests(null);
  });
});
