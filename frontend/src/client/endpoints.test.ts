import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fake-bridge";
import { resolveBackendBaseUrl } from "./content-backend";
import { buildContentConfig } from "./content-config";
import { currentEndpoints, kDefaultEndpoints, loadEndpoints } from "./endpoints";

afterEach(() => {
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

// The program's answer at "/endpoints.json", as the page's fetch sees it.
function serveRecord(body: string, status = 200) {
  const fetcher = vi.fn(async (_url: string) => new Response(body, { status }));
  vi.stubGlobal("fetch", fetcher);
  return fetcher;
}

const kFull = {
  nexusWeb: "http://127.0.0.1:9100",
  nexusUsers: "http://127.0.0.1:9101",
  thunderstore: "http://127.0.0.1:9102",
  deepseekPlatform: "http://127.0.0.1:9103",
  contentBackend: "http://127.0.0.1:9104",
  resourceHub: "https://hub.korvel.test",
  communityForum: "https://forum.korvel.test",
  shareDrive: "https://drive.korvel.test",
};

describe("the endpoints record in the program", () => {
  it.each([
    ["a full record", JSON.stringify(kFull), 200, kFull],
    ["a partial record", JSON.stringify({ nexusWeb: "http://127.0.0.1:9100", resourceHub: "https://hub.korvel.test" }), 200,
      { ...kDefaultEndpoints, nexusWeb: "http://127.0.0.1:9100", resourceHub: "https://hub.korvel.test" }],
    ["an empty record", "{}", 200, kDefaultEndpoints],
    ["an array", JSON.stringify([kFull]), 200, kDefaultEndpoints],
    ["null", "null", 200, kDefaultEndpoints],
    ["the page itself (a program without the route)", "<!doctype html><html></html>", 200, kDefaultEndpoints],
    ["an error status", JSON.stringify(kFull), 404, kDefaultEndpoints],
    ["texts that are no addresses", JSON.stringify({ nexusWeb: "", contentBackend: 7, resourceHub: null }), 200, kDefaultEndpoints],
  ])("%s", async (_name, body, status, expected) => {
    installFakeBridge();
    const fetcher = serveRecord(body, status);
    expect(currentEndpoints()).toBeNull();
    expect(await loadEndpoints()).toEqual(expected);
    expect(currentEndpoints()).toEqual(expected);
    expect(fetcher.mock.calls.map(([url]) => url)).toEqual(["/endpoints.json"]);
  });

  it("is read once, and a failed read counts as no record", async () => {
    installFakeBridge();
    const fetcher = vi.fn(async () => Promise.reject(new TypeError("Failed to fetch")));
    vi.stubGlobal("fetch", fetcher);
    const [first, second] = await Promise.all([loadEndpoints(), loadEndpoints()]);
    expect(first).toEqual(kDefaultEndpoints);
    expect(second).toBe(first);
    expect(await loadEndpoints()).toBe(first);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it("gives the content backend and the hub from the record, not from the build", async () => {
    vi.stubEnv("VITE_KORVEL_CONTENT_BACKEND_URL", "https://content.build.test");
    vi.stubEnv("VITE_KORVEL_RESOURCE_HUB_URL", "https://hub.build.test/");
    installFakeBridge();
    serveRecord(JSON.stringify(kFull));
    const endpoints = await loadEndpoints();
    expect(buildContentConfig(endpoints)).toEqual({
      defaultBackendBaseUrl: "http://127.0.0.1:9104",
      resourceHubUrl: "https://hub.korvel.test",
    });
    // A stored hub address is still dropped, against the record's hub.
    localStorage.setItem("korvel.backendBaseUrl", "https://hub.korvel.test/");
    expect(resolveBackendBaseUrl(buildContentConfig(endpoints))).toBe("http://127.0.0.1:9104");
    expect(localStorage.getItem("korvel.backendBaseUrl")).toBeNull();
  });
});

describe("the endpoints record in the browser preview", () => {
  it("comes from the build's addresses at once, without a request", async () => {
    const fetcher = serveRecord(JSON.stringify(kFull));
    vi.stubEnv("VITE_KORVEL_CONTENT_BACKEND_URL", "https://content.build.test");
    vi.stubEnv("VITE_KORVEL_RESOURCE_HUB_URL", "https://hub.build.test/");
    expect(currentEndpoints()).toEqual({
      ...kDefaultEndpoints,
      contentBackend: "https://content.build.test",
      resourceHub: "https://hub.build.test/",
    });
    expect(buildContentConfig().resourceHubUrl).toBe("https://hub.build.test/");
    expect(currentEndpoints()).toBe(currentEndpoints());
    vi.stubEnv("VITE_KORVEL_RESOURCE_HUB_URL", "");
    expect(buildContentConfig().resourceHubUrl).toBe("");
    await loadEndpoints();
    expect(fetcher).not.toHaveBeenCalled();
  });
});
