import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { CardPicture } from "./card-picture";

describe("card picture", () => {
  it("loads lazily without a referrer, and falls back to the placeholder when missing or broken", () => {
    const view = render(<CardPicture src="https://cdn.example/a.png" />);
    const image = view.container.querySelector("img")!;
    expect(image.getAttribute("loading")).toBe("lazy");
    expect(image.getAttribute("referrerpolicy")).toBe("no-referrer");
    fireEvent.error(image);
    expect(view.container.querySelector("img")).toBeNull();
    expect(view.container.textContent).toBe("🧩");
    // Another address is tried again.
    view.rerender(<CardPicture src="https://cdn.example/b.png" />);
    expect(view.container.querySelector("img")?.getAttribute("src")).toBe("https://cdn.example/b.png");
    view.rerender(<CardPicture src={null} />);
    expect(view.container.textContent).toBe("🧩");
  });
});
