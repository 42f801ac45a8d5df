// A Workshop download against the real program: `korvel --serve` finds the SteamCMD stand-in as a `steamcmd`
// command on a temp PATH; `workshop_download` answers null at once and the item lands in the tool folder under the
// temp storage root, with the task's lines in workshop.log.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { callCommand as call, required, serveKorvel, tempRoot, until, writeUnder } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kFake = join(dirname(fileURLToPath(import.meta.url)), "../../tests/support/fake_steamcmd/steamcmd.sh");

describe("Workshop downloads served by korvel --serve", () => {
  let served;
  let temp;
  let scenario;
  before(async () => {
    temp = tempRoot("korvel-e2e-workshop-");
    const bin = join(temp.root, "bin");
    mkdirSync(bin, { recursive: true });
    copyFileSync(kFake, join(bin, "steamcmd"));
    chmodSync(join(bin, "steamcmd"), 0o755);
    scenario = writeUnder(
      temp.root,
      "scenario",
      [
        "out Connecting anonymously to Steam Public...OK",
        "out Downloading item 20 ...",
        "mkdir steamapps/workshop/content/10/20",
        "touch steamapps/workshop/content/10/20/mod.txt",
        "out Success. Downloaded item 20",
        "",
      ].join("\n"),
    );
    served = serveKorvel(kKorvel, temp.root, {
      PATH: `${bin}:${process.env.PATH}`,
      FAKE_STEAMCMD_SCENARIO: scenario,
    });
  });
  after(async () => {
    await served?.stop();
    temp?.remove();
  });

  it("downloads an item into the tool folder and logs it", async () => {
    const url = await served.url;
    const answer = await call(url, "workshop_download", { request: { appId: 10, itemId: 20, name: "灯笼" } });
    assert.equal(answer, null);

    const storage = join(temp.root, "storage");
    const tool = join(storage, "download-tools", "steamcmd");
    const log = join(storage, "logs", "workshop.log");
    await until("the success line of workshop.log", () => existsSync(log) && readFileSync(log, "utf8").includes("下载成功"));
    assert.ok(existsSync(join(tool, "steamapps/workshop/content/10/20/mod.txt")));
    const text = readFileSync(log, "utf8");
    assert.match(text, /\]\[result\] 任务开始 task=ws-\d+-\d+ name=灯笼 app_id=10 item_id=20\n/);
    assert.match(text, /\]\[steamcmd\] \[成功\] Success\. Downloaded item 20\n/);

    const record = readFileSync(`${scenario}.argv`, "utf8").split("\n");
    assert.deepEqual(record.slice(0, 10), [
      `cwd=${tool}`,
      `home=${tool}`,
      "+force_install_dir",
      tool,
      "+login",
      "anonymous",
      "+workshop_download_item",
      "10",
      "20",
      "+quit",
    ]);

    await assert.rejects(call(url, "workshop_download", { request: { itemId: 0 } }), /缺少工坊物品 ID。/);
    assert.equal(await call(url, "workshop_cancel", { taskId: "ws-nothing" }), null);
  });
});
