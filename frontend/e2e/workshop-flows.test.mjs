// A Workshop download against the real program: `korvel --serve` finds the SteamCMD stand-in as a `steamcmd`
// command on a temp PATH; `workshop_download` answers null at once and the item lands in the tool folder under the
// temp storage root, with the task's lines in workshop.log. The Steam sign-in the same way: a Steam Guard question,
// the code, the saved account that the next download logs in with, and the logout.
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

// The run's back-end events as they arrive, from the event stream the page listens to.
async function collectEvents(url) {
  const address = new URL(url);
  const controller = new AbortController();
  const stream = await fetch(`${address.origin}/ipc-events?token=${address.searchParams.get("token")}`, {
    signal: controller.signal,
  });
  const events = [];
  (async () => {
    const reader = stream.body.getReader();
    const decoder = new TextDecoder();
    let text = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      text += decoder.decode(value, { stream: true });
      for (let end = text.indexOf("\n\n"); end >= 0; end = text.indexOf("\n\n")) {
        const frame = text.slice(0, end).split("\n");
        text = text.slice(end + 2);
        const name = frame.find((line) => line.startsWith("event: "));
        if (!name) continue;
        const data = frame.filter((line) => line.startsWith("data: ")).map((line) => line.slice(6)).join("\n");
        events.push({ name: name.slice(7), payload: JSON.parse(data) });
      }
    }
  })().catch(() => {});
  return { events, stop: () => controller.abort() };
}

describe("The Steam sign-in served by korvel --serve", () => {
  let served;
  let temp;
  let scenario;
  let leftover;
  const password = "Pa55-word";
  before(async () => {
    temp = tempRoot("korvel-e2e-steam-login-");
    const bin = join(temp.root, "bin");
    mkdirSync(bin, { recursive: true });
    copyFileSync(kFake, join(bin, "steamcmd"));
    chmodSync(join(bin, "steamcmd"), 0o755);
    // A sign-in script a killed korvel left in the private runtime folder.
    const scripts = join(temp.root, "run", `korvel-${process.getuid()}`);
    mkdirSync(scripts, { recursive: true, mode: 0o700 });
    chmodSync(scripts, 0o700);
    leftover = writeUnder(scripts, "steam-login-4194305-1.txt", 'login "old" "old-secret"\nquit\n');
    scenario = writeUnder(
      temp.root,
      "scenario",
      [
        "out Logging in user 'bob' to Steam Public...OK",
        "mkdir steamapps/workshop/content/10/20",
        "touch steamapps/workshop/content/10/20/mod.txt",
        "out Success. Downloaded item 20",
        "",
      ].join("\n"),
    );
    writeUnder(temp.root, "scenario.1", ["out Enter the current code from your Steam Guard Mobile Authenticator app", "prompt Two-factor code:", "hang", ""].join("\n"));
    writeUnder(temp.root, "scenario.2", ["out Logging in user 'bob' to Steam Public...OK", "out Waiting for client config...OK", "out Waiting for user info...OK", ""].join("\n"));
    served = serveKorvel(kKorvel, temp.root, {
      PATH: `${bin}:${process.env.PATH}`,
      FAKE_STEAMCMD_SCENARIO: scenario,
    });
  });
  after(async () => {
    await served?.stop();
    temp?.remove();
  });

  it("signs in with a mobile code, downloads with the saved name and logs out", async () => {
    const url = await served.url;
    assert.ok(!existsSync(leftover), "the leftover script is removed at the start");
    const stream = await collectEvents(url);
    const event = (name) => stream.events.find((entry) => entry.name === name);
    try {
      assert.equal(await call(url, "workshop_login_status", {}), null);
      await assert.rejects(call(url, "workshop_login_start", { username: "bob", password: 'a"b' }), /双引号或换行/);
      assert.equal(await call(url, "workshop_login_start", { username: " bob ", password }), null);
      const guard = await until("the Steam Guard question", () => event("workshop-login-guard"));
      assert.equal(guard.payload.mode, "mobile");
      assert.equal(await call(url, "workshop_login_submit_code", { code: "X7K2M" }), null);
      await until("the sign-in's end", () => event("workshop-login-done") ?? event("workshop-login-error"));
      assert.deepEqual(event("workshop-login-done")?.payload, { account: "bob" });
      assert.equal(await call(url, "workshop_login_status", {}), "bob");
      assert.equal(readFileSync(`${scenario}.script.2`, "utf8"), `login "bob" "${password}" X7K2M\nquit\n`);

      assert.equal(await call(url, "workshop_download", { request: { appId: 10, itemId: 20 } }), null);
      await until("the download's end", () => event("workshop-download-done") ?? event("workshop-download-error"));
      assert.ok(event("workshop-download-done"));
      const runs = readFileSync(`${scenario}.argv`, "utf8").split("--\n");
      assert.ok(runs[2].includes("\n+login\nbob\n+workshop_download_item\n10\n20\n"), runs[2]);
      assert.ok(!runs.join("").includes(password));
      assert.ok(!runs.join("").includes("X7K2M"));
      for (const line of [runs[0], runs[1]]) assert.match(line, /\n\+runscript\n.*steam-login-\d+-\d+\.txt\n$/);

      assert.equal(await call(url, "workshop_logout", {}), null);
      assert.equal(await call(url, "workshop_login_status", {}), null);
      assert.ok(!served.output().includes(password));
      for (const entry of stream.events) assert.ok(!JSON.stringify(entry.payload).includes(password));
    } finally {
      stream.stop();
    }
  });
});
