import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fake-bridge";
import { CommunityScreen } from "./components/community-screen";
import { ShareDialog } from "./components/share-dialog";

const kShare = "/s/Kd3mQx9LpZr7Tw2Nc5Vb8Hs-A1?pwd=tq7v#";

// The program answers its endpoints record; every other address (the forum frame's check) answers empty.
function serveRecord(record: unknown) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: RequestInfo | URL) =>
      String(input) === "/endpoints.json" ? new Response(JSON.stringify(record)) : new Response(""),
    ),
  );
}

const shareDialog = () => <ShareDialog notify={() => {}} onOpenExternal={() => {}} onClose={() => {}} />;
const shownShare = async () => ((await screen.findByDisplayValue(/\/s\/Kd3m/)) as HTMLInputElement).value;

afterEach(() => {
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

describe("the community and share addresses", () => {
  it("take the forum and the drive from the program's endpoints record, not from the build", async () => {
    vi.stubEnv("VITE_KORVEL_COMMUNITY_URL", "https://forum.build.test/");
    vi.stubEnv("VITE_KORVEL_SHARE_DRIVE_URL", "https://drive.build.test");
    installFakeBridge();
    serveRecord({ communityForum: "https://forum.korvel.test/", shareDrive: "https://drive.korvel.test/" });
    const { container } = render(
      <>
        <CommunityScreen />
        {shareDialog()}
      </>,
    );
    expect(await shownShare()).toBe(`https://drive.korvel.test${kShare}`);
    const frame = container.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe("https://forum.korvel.test/");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer-when-downgrade");
  });

  it("say the forum is not configured and keep the public drive when the record names neither", async () => {
    vi.stubEnv("VITE_KORVEL_COMMUNITY_URL", "https://forum.build.test/");
    vi.stubEnv("VITE_KORVEL_SHARE_DRIVE_URL", "https://drive.build.test");
    installFakeBridge();
    serveRecord({ nexusWeb: "https://nexus.korvel.test" });
    const { container } = render(
      <>
        <CommunityScreen />
        {shareDialog()}
      </>,
    );
    expect(await screen.findByText("社区地址未配置")).toBeTruthy();
    expect(container.querySelector("iframe")).toBeNull();
    expect(await shownShare()).toBe(`https://pan.baidu.com${kShare}`);
  });

  it("fall back to the build's addresses in the static preview", async () => {
    vi.stubEnv("VITE_KORVEL_COMMUNITY_URL", "https://forum.build.test/");
    vi.stubEnv("VITE_KORVEL_SHARE_DRIVE_URL", "https://drive.build.test/");
    vi.stubGlobal("fetch", vi.fn(async () => new Response("")));
    const { container } = render(
      <>
        <CommunityScreen />
        {shareDialog()}
      </>,
    );
    expect(container.querySelector("iframe")!.getAttribute("src")).toBe("https://forum.build.test/");
    expect(await shownShare()).toBe(`https://drive.build.test${kShare}`);
  });
});
