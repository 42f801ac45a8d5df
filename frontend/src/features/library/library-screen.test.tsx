import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LibraryScreen } from "./components/library-screen";

describe("the library screen", () => {
  it("embeds the resource hub with its permissions, on white", () => {
    const { container } = render(<LibraryScreen address="https://hub.example.test/" />);
    const frame = container.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe("https://hub.example.test/");
    expect(frame.getAttribute("title")).toBe("资源库");
    expect(frame.getAttribute("allow")).toBe("clipboard-read; clipboard-write; fullscreen; web-share");
    expect(frame.hasAttribute("allowfullscreen")).toBe(true);
    expect(frame.getAttribute("referrerpolicy")).toBe("strict-origin-when-cross-origin");
    expect(container.textContent).toContain("正在加载资源库…");
  });

  it("says so when the build names no hub", () => {
    const { container } = render(<LibraryScreen address="" />);
    expect(container.querySelector("iframe")).toBeNull();
    expect(container.textContent).toContain("资源库地址未配置");
  });
});
