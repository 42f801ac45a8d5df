// The browsing view's commands against the real program without a window: `korvel --serve` has no desktop to hold
// the view, so the two that build it say so, the three that need its page say it is missing and the rest act as
// with no view.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { callCommand as call, required, serveKorvel, tempRoot } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kBounds = { x: 0, y: 0, width: 800, height: 600 };

describe("the browsing view served by korvel --serve", () => {
  let served;
  let temp;
  before(() => {
    temp = tempRoot("korvel-e2e-browse-");
    served = serveKorvel(kKorvel, temp.root);
  });
  after(async () => {
    await served?.stop();
    temp?.remove();
  });

  it("answers every browse command as a program without a desktop", async () => {
    const url = await served.url;
    for (const [command, args] of [
      ["prewarm_browse_webview", {}],
      ["create_browse_webview", { url: "https://www.nexusmods.com/", bounds: kBounds }],
      ["create_browse_webview", { url: "https://www.nexusmods.com/", bounds: [0, 0, 800, 600] }],
    ])
      await assert.rejects(call(url, command, args), { message: `${command}: "此功能需要桌面窗口，网页模式下不可用。"` });
    for (const [command, args] of [
      ["navigate_browse_webview", { url: "https://www.nexusmods.com/" }],
      ["reload_browse_webview", {}],
      ["browse_webview_history", { direction: "back" }],
    ])
      await assert.rejects(call(url, command, args), { message: `${command}: "浏览窗口尚未创建"` });
    for (const [command, args] of [
      ["update_browse_webview_bounds", { bounds: kBounds }],
      ["show_browse_webview", {}],
      ["hide_browse_webview", {}],
      ["destroy_browse_webview", {}],
      ["set_browse_translate", { enabled: false }],
      ["check_browse_auth", {}],
    ])
      assert.equal(await call(url, command, args), null, command);
    await assert.rejects(call(url, "create_browse_webview", { url: "https://www.nexusmods.com/", bounds: [0, 0, 800] }), {
      message: /invalid length 3, expected struct WebviewBounds with 4 elements/,
    });
  });
});
