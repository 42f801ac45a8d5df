import { act, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopShellSettings } from "../../../client/types";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { BackgroundLayer } from "../components/background-layer";
import { useAppearance } from "./use-appearance";
import { useBackgroundMedia } from "./use-background-media";

let made: string[];
let revoked: string[];

beforeEach(() => {
  made = [];
  revoked = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:http://127.0.0.1/${made.length}-${(blob as Blob).type}-${(blob as Blob).size}`;
    made.push(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
});

afterEach(() => vi.useRealTimers());

// The labels and details of the diagnostic lines, in the order the page wrote them.
function logs(bridge: FakeBridge): Record<string, unknown>[] {
  return bridge.calls
    .filter((call) => call.command === "log_background_media_event")
    .map((call) => ({ label: call.args.label as string, ...(JSON.parse(call.args.detailsJson as string) as Record<string, unknown>) }));
}

function mediaBridge(bytes: () => unknown) {
  return installFakeBridge({
    get_background_media_bytes: () => bytes(),
    log_background_media_event: () => null,
  });
}

describe("background media loading", () => {
  it("wraps the bytes in a blob of the file's type and releases it when the path changes", async () => {
    const bridge = mediaBridge(() => new Uint8Array([1, 2, 3, 4]).buffer);
    const onError = vi.fn();
    const { result, rerender } = renderHook(({ path, nonce }) => useBackgroundMedia(path, nonce, onError), {
      initialProps: { path: "/data/background-media/Clip.MP4" as string | null, nonce: 0 },
    });
    await vi.waitFor(() => expect(result.current.url).toBe("blob:http://127.0.0.1/0-video/mp4-4"));
    expect(logs(bridge)).toEqual([
      {
        label: "load-bytes-start",
        path: "/data/background-media/Clip.MP4",
        extension: "mp4",
        mimeType: "video/mp4",
        cacheNonce: 0,
        fallbackUrlPresent: true,
      },
      {
        label: "load-bytes-success",
        path: "/data/background-media/Clip.MP4",
        extension: "mp4",
        mimeType: "video/mp4",
        byteLength: 4,
        objectUrlPrefix: "blob:http://127.0.0.1/0-video/mp4-4".slice(0, 32),
      },
    ]);

    rerender({ path: null, nonce: 0 });
    expect(result.current).toEqual({ url: null, error: null });
    expect(revoked).toEqual(["blob:http://127.0.0.1/0-video/mp4-4"]);
    expect(logs(bridge).at(-1)).toMatchObject({ label: "object-url-revoke", path: "/data/background-media/Clip.MP4" });
    expect(onError).not.toHaveBeenCalled();
  });

  it("fetches the same file again for a new counter value", async () => {
    const bridge = mediaBridge(() => new Uint8Array([9]));
    const { result, rerender } = renderHook(({ nonce }) => useBackgroundMedia("/bg/a.png", nonce, () => {}), {
      initialProps: { nonce: 0 },
    });
    await vi.waitFor(() => expect(result.current.url).toBe(made[0]));
    rerender({ nonce: 7 });
    await vi.waitFor(() => expect(result.current.url).toBe(made[1]));
    expect(bridge.calls.filter((call) => call.command === "get_background_media_bytes")).toHaveLength(2);
    expect(revoked).toEqual([made[0]]);
    expect(logs(bridge).filter((line) => line.label === "load-bytes-start").map((line) => line.cacheNonce)).toEqual([0, 7]);
  });

  it("drops a slower answer of an older request", async () => {
    vi.useFakeTimers();
    const delays = [500, 10];
    const bridge = installFakeBridge({
      log_background_media_event: () => null,
      get_background_media_bytes: () => {
        const delay = delays.shift()!;
        return new Promise((resolve) => setTimeout(() => resolve(new Uint8Array(delay)), delay));
      },
    });
    const { result, rerender } = renderHook(({ nonce }) => useBackgroundMedia("/bg/a.png", nonce, () => {}), {
      initialProps: { nonce: 1 },
    });
    rerender({ nonce: 2 });
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(result.current.url).toBe("blob:http://127.0.0.1/0-image/png-10");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(result.current.url).toBe("blob:http://127.0.0.1/0-image/png-10");
    expect(made).toHaveLength(1);
    expect(logs(bridge).filter((line) => line.label === "load-bytes-success")).toHaveLength(1);
  });

  it("logs a failure, reports its text and shows nothing", async () => {
    const bridge = mediaBridge(() => Promise.reject("背景媒体不在托管目录中。"));
    const onError = vi.fn();
    const { result } = renderHook(() => useBackgroundMedia("/elsewhere/a.webp", 0, onError));
    await vi.waitFor(() => expect(result.current.error).toBe("背景媒体不在托管目录中。"));
    expect(result.current.url).toBeNull();
    expect(onError).toHaveBeenCalledWith("背景媒体不在托管目录中。");
    expect(logs(bridge).at(-1)).toEqual({
      label: "load-bytes-failed",
      path: "/elsewhere/a.webp",
      extension: "webp",
      message: "背景媒体不在托管目录中。",
    });
  });

  it("uses web and inline addresses as they are, without reading bytes", async () => {
    const bridge = mediaBridge(() => new Uint8Array(1));
    const { result } = renderHook(() => useBackgroundMedia("https://cdn.example/wall.jpg?v=2", 0, () => {}));
    await vi.waitFor(() => expect(result.current.url).toBe("https://cdn.example/wall.jpg?v=2"));
    expect(bridge.calls.map((call) => call.command)).toEqual(["log_background_media_event"]);
    expect(logs(bridge)).toEqual([{ label: "external-url", path: "https://cdn.example/wall.jpg?v=2", extension: "jpg" }]);
  });

  it("only warns on the console when a diagnostic line cannot be written", async () => {
    installFakeBridge({ get_background_media_bytes: () => new Uint8Array(2) });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = renderHook(() => useBackgroundMedia("/bg/a.gif", 0, () => {}));
    await vi.waitFor(() => expect(result.current.url).toBe(made[0]));
    expect(warn).toHaveBeenCalledWith(
      "[background-media] failed to write diagnostic log",
      "load-bytes-start",
      expect.objectContaining({ path: "/bg/a.gif" }),
      expect.anything(),
    );
  });
});

const settings = (over: Partial<DesktopShellSettings>): Partial<DesktopShellSettings> => ({
  backgroundImagePath: null,
  backgroundOpacity: 0.6,
  backgroundTextMode: "auto",
  backgroundMediaMuted: true,
  ...over,
});

describe("the root's appearance", () => {
  it("shows the layer with the classes of the text tone in effect", async () => {
    mediaBridge(() => new Uint8Array(3));
    const notify = vi.fn();
    const { result, rerender } = renderHook(({ value }) => useAppearance(value, 0, notify), {
      initialProps: { value: settings({ backgroundImagePath: "/bg/a.png", backgroundTextMode: "dark-text" }) },
    });
    await vi.waitFor(() => expect(result.current.layer).not.toBeNull());
    expect(result.current.layer).toMatchObject({ path: "/bg/a.png", isVideo: false, muted: true, overlay: "rgba(248, 250, 252, 0.092)" });
    expect(result.current.shell.classNames).toEqual(["has-wallpaper", "wallpaper-text-dark"]);

    // The picture cannot be fetched in this environment, so the analysis gives light text.
    rerender({ value: settings({ backgroundImagePath: "/bg/a.png", backgroundTextMode: "auto" }) });
    await vi.waitFor(() => expect(result.current.shell.classNames).toEqual(["has-wallpaper", "wallpaper-text-light"]));

    act(() => result.current.setOverride(0.15));
    expect(result.current.shell.variables["--panel-alpha"]).toBe("0.15");

    rerender({ value: settings({ backgroundImagePath: "" }) });
    expect(result.current.layer).toBeNull();
    expect(result.current.shell.classNames).toEqual([]);
    expect(notify).not.toHaveBeenCalled();
  });

  it("tells the user for five seconds when the media cannot be read, with a text of its own when it has none", async () => {
    mediaBridge(() => Promise.reject({ code: 5 }));
    const notify = vi.fn();
    renderHook(() => useAppearance(settings({ backgroundImagePath: "/bg/a.png" }), 0, notify));
    await vi.waitFor(() => expect(notify).toHaveBeenCalledWith("背景媒体加载失败，请重新选择。", "error", "settings", 5000));
  });
});

describe("background layer", () => {
  it("plays a video muted by the setting and logs the request, the refusal and the element's events", async () => {
    const bridge = mediaBridge(() => null);
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() =>
      Promise.reject(Object.assign(new Error("sound needs a gesture"), { name: "NotAllowedError" })),
    );
    const { getByTestId, rerender } = render(
      <BackgroundLayer path="/bg/loop.mp4" url="blob:http://127.0.0.1/video-url" isVideo muted overlay="rgba(3, 7, 16, 0.1)" />,
    );
    const video = getByTestId("background-video") as HTMLVideoElement;
    expect(video.muted).toBe(true);
    expect(video.loop).toBe(true);
    expect(getByTestId("background-layer").getAttribute("aria-hidden")).toBe("true");
    await vi.waitFor(() => expect(logs(bridge).map((line) => line.label)).toEqual(["video-play-request", "video-play-rejected"]));
    expect(logs(bridge)[1]).toEqual({
      label: "video-play-rejected",
      path: "/bg/loop.mp4",
      urlPrefix: "blob:http://127.0.0.1/video-url",
      muted: true,
      readyState: 0,
      networkState: expect.any(Number),
      currentTime: 0,
      duration: null,
      videoWidth: 0,
      videoHeight: 0,
      errorCode: null,
      errorMessage: null,
      message: "sound needs a gesture",
      name: "NotAllowedError",
    });

    play.mockImplementation(() => Promise.resolve());
    rerender(<BackgroundLayer path="/bg/loop.mp4" url="blob:http://127.0.0.1/video-url" isVideo muted={false} overlay={null} />);
    expect(video.muted).toBe(false);
    await vi.waitFor(() => expect(logs(bridge).at(-1)?.label).toBe("video-play-success"));

    for (const event of ["loadedmetadata", "loadeddata", "canplay", "playing", "stalled", "waiting", "error"]) {
      video.dispatchEvent(new Event(event));
    }
    await vi.waitFor(() =>
      expect(logs(bridge).slice(-7).map((line) => line.label)).toEqual([
        "video-loaded-metadata",
        "video-loaded-data",
        "video-can-play",
        "video-playing",
        "video-stalled",
        "video-waiting",
        "video-error",
      ]),
    );
  });
});
