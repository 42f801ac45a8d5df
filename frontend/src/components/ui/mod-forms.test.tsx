// The page's confirmation and the mod forms: what they show and what their confirm hands back.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { gameRootTargetText, pathSeparator, usePathSeparator } from "../../lib/path-text";
import { installFakeBridge } from "../../test/fake-bridge";
import { ConfirmDialog } from "./confirm-dialog";
import { splitAddresses } from "./linked-text";
import { BatchTypeDialog, ModInfoDialog, typeSuggestions } from "./mod-forms";

afterEach(() => vi.useRealTimers());

describe("confirmation dialog", () => {
  it.each([
    ["见 https://a.example/x。然后", [{ kind: "text", text: "见 " }, { kind: "link", text: "https://a.example/x。然后" }]],
    ['<http://b.example/p?q=1>"', [{ kind: "text", text: "<" }, { kind: "link", text: "http://b.example/p?q=1" }, { kind: "text", text: '>"' }]],
    ["a http://c.example\nb 'https://d.example'", [
      { kind: "text", text: "a " },
      { kind: "link", text: "http://c.example" },
      { kind: "text", text: "\nb '" },
      { kind: "link", text: "https://d.example" },
      { kind: "text", text: "'" },
    ]],
    ["ftp://e.example and file:///etc/passwd", [{ kind: "text", text: "ftp://e.example and file:///etc/passwd" }]],
    ["没有地址", [{ kind: "text", text: "没有地址" }]],
  ])("splits %j into text and links", (text, parts) => {
    expect(splitAddresses(text)).toEqual(parts);
  });

  it("opens a link outside the page, ignores a failure, and runs the action after closing", async () => {
    const bridge = installFakeBridge({
      open_external_target: () => {
        throw "打不开";
      },
    });
    const order: string[] = [];
    render(
      <ConfirmDialog
        request={{
          title: "确认",
          description: "第一行\n详见 https://x.example/页。",
          confirmLabel: "确认删除",
          danger: true,
          action: () => void order.push("action"),
        }}
        onClose={() => order.push("close")}
      />,
    );
    const link = screen.getByRole("link");
    expect(link.textContent).toBe("https://x.example/页。");
    expect(fireEvent.click(link)).toBe(false);
    await waitFor(() => expect(bridge.calls).toEqual([{ command: "open_external_target", args: { target: "https://x.example/页。" } }]));
    expect(document.querySelector(".confirm-dialog__buttons--danger")).not.toBeNull();
    fireEvent.click(screen.getByText("确认删除"));
    expect(order).toEqual(["close", "action"]);
  });

  it("shows a text without an address as plain text", () => {
    render(<ConfirmDialog request={{ title: "t", description: "只是文字 <b>粗</b>", action: () => {} }} onClose={() => {}} />);
    expect(screen.queryByRole("link")).toBeNull();
    expect(screen.getByText("只是文字 <b>粗</b>", { exact: false })).toBeTruthy();
  });
});

describe("mod information dialog", () => {
  it.each([
    ["/Mods/x64", "\\", "游戏根目录\\Mods\\x64"],
    ["\\\\Mods\\x64", "\\", "游戏根目录\\Mods\\x64"],
    ["/Mods/x64", "/", "游戏根目录/Mods/x64"],
    ["  ", "\\", "游戏根目录"],
    [null, "/", "游戏根目录"],
  ] as const)("puts the install target %j under the game root as %j", (target, separator, shown) => {
    expect(gameRootTargetText(target, separator)).toBe(shown);
  });

  it.each([
    ["linux", "/"],
    ["macos", "/"],
    ["windows", "\\"],
    [undefined, "\\"],
  ])("writes paths of the system %s with %j", (os, separator) => {
    expect(pathSeparator(os)).toBe(separator);
  });

  it("takes the separator from the program's summary", async () => {
    installFakeBridge({ get_app_summary: () => ({ appName: "k", appVersion: "1", os: "linux", arch: "x64", debug: false }) });
    const client = new QueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    function Probe() {
      return (
        <ModInfoDialog
          mod={{ fileName: "a.zip", name: "A", installTargetDir: "/Mods/x64" }}
          separator={usePathSeparator()}
          busy={false}
          onConfirm={() => {}}
          onCancel={() => {}}
        />
      );
    }
    render(<Probe />, { wrapper });
    await waitFor(() => expect(screen.getByTestId("install-place").textContent).toBe("游戏根目录/Mods/x64"));
  });

  it("hands back the trimmed name, an empty version and a null image; a blank name cannot be saved", () => {
    const confirm = vi.fn();
    const mod = { id: "1", fileName: "a.zip", name: "  A ", modType: "玩法", description: "d", image: "  ", installTargetDir: "" };
    const { rerender } = render(<ModInfoDialog mod={mod} separator={"\\"} busy={false} onConfirm={confirm} onCancel={() => {}} />);
    expect(screen.getByTestId("install-structure").textContent).toBe("游戏根目录");
    expect(screen.getByText("点击选择图片")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("输入MOD描述"), { target: { value: "新描述\n第二行" } });
    fireEvent.click(screen.getByText("保存"));
    expect(confirm).toHaveBeenLastCalledWith({ name: "A", version: "", modType: "玩法", description: "新描述\n第二行", image: null });
    fireEvent.change(screen.getByPlaceholderText("MOD 名称"), { target: { value: "   " } });
    expect((screen.getByText("保存") as HTMLButtonElement).disabled).toBe(true);
    // A reload that changed the mod under the open form shows the new values.
    rerender(<ModInfoDialog mod={{ ...mod, name: "B" }} separator={"\\"} busy={false} onConfirm={confirm} onCancel={() => {}} />);
    expect((screen.getByPlaceholderText("MOD 名称") as HTMLInputElement).value).toBe("B");
  });

  it("takes a chosen picture through the image picker", async () => {
    const bridge = installFakeBridge();
    bridge.dialogAnswer = "/pics/cover.png";
    const confirm = vi.fn();
    render(<ModInfoDialog mod={{ fileName: "a.zip", name: "A" }} separator="/" busy={false} onConfirm={confirm} onCancel={() => {}} />);
    fireEvent.click(screen.getByText("点击选择图片"));
    await waitFor(() => expect(screen.getByText("点击更换图片")).toBeTruthy());
    expect(bridge.dialogCalls[0]?.title).toBe("选择 MOD 图片");
    fireEvent.click(screen.getByText("保存"));
    expect(confirm.mock.calls[0]?.[0].image).toBe("/pics/cover.png");
  });
});

describe("batch type dialog", () => {
  it("offers the first eight distinct types in list order and hands back the text as typed", () => {
    const types = [" 前置 ", "", null, "前置", ...Array.from({ length: 11 }, (_, i) => `类型${i}`)];
    expect(typeSuggestions(types)).toEqual(["前置", "类型0", "类型1", "类型2", "类型3", "类型4", "类型5", "类型6"]);
    const confirm = vi.fn();
    render(<BatchTypeDialog selectedCount={3} types={types} busy={false} onConfirm={confirm} onCancel={() => {}} />);
    expect(screen.getByText("3 个 MOD")).toBeTruthy();
    expect(document.querySelectorAll(".mod-form__suggestions button")).toHaveLength(8);
    fireEvent.click(screen.getByText("类型2"));
    fireEvent.click(screen.getByText("确认修改"));
    fireEvent.change(screen.getByPlaceholderText("例如 前置 / 玩法 / 画质；留空表示未分类"), { target: { value: " 画质 " } });
    fireEvent.click(screen.getByText("确认修改"));
    expect(confirm.mock.calls).toEqual([["类型2"], [" 画质 "]]);
  });
});
