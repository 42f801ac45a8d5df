// The detail panel: which pictures it shows, the carousel and the viewer's zoom, and the texts it picks.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { ModRecord } from "../../../client/types";
import { installFakeBridge } from "../../../test/fake-bridge";
import { ModDetailPanel, shownRecord } from "./mod-detail-panel";
import { ModPreview } from "./mod-preview";
import { previewAddresses, zoomButtonStep, zoomByWheel } from "./preview-images";

const local = (path: string) => `http://127.0.0.1/local-file?path=${encodeURIComponent(path)}`;

describe("preview pictures", () => {
  it("shows `image` first and each picture once, web and data addresses unchanged", () => {
    installFakeBridge();
    const mod = {
      image: "/m/a.png",
      imageFiles: ["/m/b.png", "/m/a.png", "", "HTTPS://x.example/c.jpg", "data:image/png;base64,AA", "DATA:IMAGE/gif;base64,BB"],
    };
    expect(previewAddresses(mod, 0)).toEqual([
      local("/m/a.png"),
      local("/m/b.png"),
      "HTTPS://x.example/c.jpg",
      "data:image/png;base64,AA",
      "DATA:IMAGE/gif;base64,BB",
    ]);
  });

  it("adds the nonce to local pictures only once one was taken", () => {
    installFakeBridge();
    expect(previewAddresses({ image: "/m/a.png", imageFiles: ["http://x.example/b.png"] }, 41)).toEqual([
      `${local("/m/a.png")}&_=41`,
      "http://x.example/b.png",
    ]);
  });

  it("has no pictures outside the desktop shell", () => {
    expect(previewAddresses({ image: "/m/a.png", imageFiles: [] }, 5)).toEqual([]);
  });
});

describe("zoom", () => {
  it.each([
    ["three wheel steps up from 100 %", () => [-1, -1, -1].reduce((z, d) => zoomByWheel(z, d), 1), 1.45],
    ["a wheel step down", () => zoomByWheel(1, 120), 0.85],
    ['"-" from 0.3', () => zoomButtonStep(0.3, -1), 0.25],
    ['"-" at the minimum', () => zoomButtonStep(0.25, -1), 0.25],
    ['"+" near the maximum', () => zoomButtonStep(3.9, 1), 4],
    ["wheel up at the maximum", () => zoomByWheel(4, -1), 4],
  ])("%s", (_, run, expected) => {
    expect(run()).toBe(expected);
  });
});

const mod = (over: Partial<ModRecord> = {}): ModRecord => ({
  id: "m1",
  fileName: "a.zip",
  name: "Alpha",
  enabled: false,
  image: "/m/a.png",
  imageFiles: ["/m/b.png"],
  sizeBytes: 2048,
  ...over,
});

describe("carousel and viewer", () => {
  it("zooms with the wheel and the keys, and closes only outside the picture", () => {
    installFakeBridge();
    render(<ModPreview mod={mod({ imageFiles: [] })} nonce={0} />);
    fireEvent.click(screen.getByTitle("点击预览图片"));
    const viewer = screen.getByRole("dialog");
    expect(document.body.style.overflow).toBe("hidden");
    for (let i = 0; i < 3; i++) fireEvent.wheel(viewer, { deltaY: -100 });
    expect(screen.getByLabelText("重置").textContent).toBe("145%");
    fireEvent.keyDown(window, { key: "0" });
    expect(screen.getByLabelText("重置").textContent).toBe("100%");
    for (let i = 0; i < 4; i++) fireEvent.click(screen.getByLabelText("缩小"));
    expect(screen.getByLabelText("重置").textContent).toBe("25%");
    fireEvent.keyDown(window, { key: "=" });
    expect(screen.getByLabelText("重置").textContent).toBe("50%");
    fireEvent.click(viewer.querySelector("img")!);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(viewer);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("");
  });

  it("steps round both ends, and skips a broken picture with a warning", () => {
    installFakeBridge();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<ModPreview mod={mod({ imageFiles: ["/m/b.png", "/m/c.png"] })} nonce={7} />);
    const shown = () => document.querySelector(".mod-preview__image img")?.getAttribute("src");
    expect(shown()).toBe(`${local("/m/a.png")}&_=7`);
    fireEvent.click(screen.getByLabelText("上一张图片"));
    expect(shown()).toBe(`${local("/m/c.png")}&_=7`);
    fireEvent.click(screen.getByLabelText("下一张图片"));
    fireEvent.click(screen.getByLabelText("查看第 2 张图片"));
    expect(shown()).toBe(`${local("/m/b.png")}&_=7`);
    fireEvent.error(document.querySelector(".mod-preview__image img")!);
    expect(warn).toHaveBeenCalledWith("[mod-preview] image load failed", expect.objectContaining({
      fileName: "a.zip",
      activeImageUrl: `${local("/m/b.png")}&_=7`,
      assetCacheNonce: 7,
      imageFiles: 2,
    }));
    expect(screen.getAllByLabelText(/查看第 \d 张图片/)).toHaveLength(2);
    fireEvent.error(document.querySelector(".mod-preview__image img")!);
    expect(screen.queryByLabelText("下一张图片")).toBeNull();
    expect(screen.queryByLabelText(/查看第/)).toBeNull();
    warn.mockRestore();
  });

  it("shows 暂无预览图 without a picture", () => {
    installFakeBridge();
    render(<ModPreview mod={mod({ image: null, imageFiles: [] })} nonce={0} />);
    expect(screen.getByText("暂无预览图")).toBeTruthy();
  });
});

function wrap(client: QueryClient) {
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

describe("detail panel", () => {
  it("takes the detail's texts and pictures only for the same mod", () => {
    const record = mod({ localizedName: "旧名" });
    expect(shownRecord(record, { fileName: "other.zip", description: "x" })).toBe(record);
    expect(
      shownRecord(record, { fileName: "a.zip", description: "长", localizedName: "", imageFiles: ["/m/z.png"] }),
    ).toMatchObject({ description: "长", localizedName: "旧名", imageFiles: ["/m/z.png"] });
    expect(shownRecord(record, { fileName: "a.zip", imageFiles: [] }).imageFiles).toEqual(["/m/b.png"]);
  });

  it("loads the full record, shows the translation first and the original behind the fold", async () => {
    const bridge = installFakeBridge({
      get_mod_detail: () => ({ ...mod(), description: "  Original text  ", localizedDescription: "译文", localizedName: " 阿尔法 " }),
    });
    const client = new QueryClient();
    render(<ModDetailPanel gameId="g" mods={[mod()]} picked={mod()} previewId={null} imageNonce={0} active />, {
      wrapper: wrap(client),
    });
    await waitFor(() => expect(screen.getByText("译文")).toBeTruthy());
    expect(bridge.calls.filter((c) => c.command === "get_mod_detail")).toEqual([
      { command: "get_mod_detail", args: { gameId: "g", fileName: "a.zip" } },
    ]);
    expect(screen.getByText("阿尔法")).toBeTruthy();
    expect(screen.getByText("原名：Alpha")).toBeTruthy();
    expect(screen.getByText("2.0 KB")).toBeTruthy();
    expect(screen.queryByText("Original text")).toBeNull();
    fireEvent.click(screen.getByText("查看原文描述"));
    expect(screen.getByText("Original text")).toBeTruthy();
  });

  it("asks for the pictures again with a new nonce after the mod was switched", async () => {
    installFakeBridge({ get_mod_detail: () => mod() });
    const client = new QueryClient();
    const view = (nonce: number, enabled: boolean) => (
      <ModDetailPanel gameId="g" mods={[mod({ enabled })]} picked={mod({ enabled })} previewId={null} imageNonce={nonce} active />
    );
    const { rerender } = render(view(11, false), { wrapper: wrap(client) });
    const shown = () => document.querySelector(".mod-preview__image img")?.getAttribute("src");
    await waitFor(() => expect(shown()).toBe(`${local("/m/a.png")}&_=11`));
    rerender(view(12, true));
    await waitFor(() => expect(shown()).toBe(`${local("/m/a.png")}&_=12`));
  });

  it("shows the pressed row at once, the loading view for an unknown one, and the empty view without a mod", async () => {
    installFakeBridge({ get_mod_detail: () => mod() });
    const client = new QueryClient();
    const second = mod({ id: "m2", fileName: "b.zip", name: "Beta", description: "" });
    const { rerender } = render(
      <ModDetailPanel gameId="g" mods={[mod(), second]} picked={mod()} previewId="m2" imageNonce={0} active />,
      { wrapper: wrap(client) },
    );
    expect(screen.getByText("Beta")).toBeTruthy();
    expect(screen.getByText("暂无描述。")).toBeTruthy();
    rerender(<ModDetailPanel gameId="g" mods={[mod()]} picked={mod()} previewId="gone" imageNonce={0} active />);
    expect(screen.getByText("正在加载详情")).toBeTruthy();
    rerender(<ModDetailPanel gameId="g" mods={[]} picked={null} previewId={null} imageNonce={0} active />);
    expect(screen.getByText("从左侧列表选择一个MOD查看详情")).toBeTruthy();
    await act(async () => {});
  });
});
