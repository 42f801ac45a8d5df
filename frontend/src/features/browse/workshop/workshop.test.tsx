import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventPayloads } from "../../../generated/commands";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { DownloadQueuePanel, useDownloadQueue, type DownloadEntry, type QueueEntries } from "../queue";
import { SteamLoginDialog, useWorkshopTasks, WorkshopRowControls, type WorkshopTasks } from ".";
import {
  codeInput,
  errorFollowUp,
  kFreshLogin,
  loginReducer,
  taskDone,
  taskError,
  taskProgress,
  taskStarted,
  type LoginAction,
  type LoginDialogState,
} from "./workshop-model";
import { queryWrapper } from "../../../test/query-wrapper";

const entry = (part: Partial<DownloadEntry>): DownloadEntry => ({
  id: "ws-1",
  name: "灯笼",
  status: "downloading",
  received: 0,
  total: 0,
  speed: 0,
  stage: "",
  kind: "workshop",
  percent: null,
  ...part,
});
const only = (value: DownloadEntry): QueueEntries => new Map([[value.id, value]]);
const request = { appId: 10, itemId: 20, name: "灯笼" };
const failure = (part: Partial<EventPayloads["workshop-download-error"]>): EventPayloads["workshop-download-error"] => ({
  taskId: "ws-1",
  message: "Steam 拒绝匿名下载该工坊物品",
  code: "need-steam-account",
  needsLogin: false,
  request,
  ...part,
});

describe("Workshop task events", () => {
  it("starts a task afresh, replacing whatever the id held", () => {
    const next = taskStarted(only(entry({ status: "error", error: "x", received: 5, wsRequest: request })), {
      taskId: "ws-1",
      name: "新灯笼",
      appId: 10,
      itemId: 20,
    });
    expect(next.get("ws-1")).toEqual(entry({ name: "新灯笼", stage: "正在启动 SteamCMD…" }));
  });

  it.each([
    // [entry before, event, entry after (or null: unchanged)]
    [entry({ received: 10, total: 100 }), { percent: 41.5, received: 0, total: 0, stage: "下载中" }, entry({ received: 10, total: 100, percent: 41.5, stage: "下载中" })],
    [entry({ received: 10, total: 100 }), { percent: null, received: 60, total: 200, stage: "校验" }, entry({ received: 60, total: 200, percent: null, stage: "校验" })],
    [entry({ status: "done", percent: 100 }), { percent: 10, received: 1, total: 2, stage: "下载中" }, null],
    [entry({ status: "error" }), { percent: 10, received: 1, total: 2, stage: "下载中" }, null],
  ] as const)("moves %j by progress %j", (before, event, after) => {
    const entries = only(before);
    const next = taskProgress(entries, { taskId: "ws-1", detail: null, ...event });
    if (after === null) expect(next).toBe(entries);
    else expect(next.get("ws-1")).toEqual(after);
  });

  it("ignores progress for a task it does not know", () => {
    const empty: QueueEntries = new Map();
    expect(taskProgress(empty, { taskId: "ws-9", percent: 5, received: 1, total: 2, stage: "下载中", detail: null })).toBe(empty);
  });

  it("ends a task with its folder, keeping its name and request, and creates a missing one", () => {
    const done = { taskId: "ws-1", name: "事件名", itemDir: "/tools/steamapps/workshop/content/10/20", appId: 10, itemId: 20 };
    expect(taskDone(only(entry({ received: 5, total: 9, percent: 50, wsRequest: request })), done).get("ws-1")).toEqual({
      id: "ws-1",
      name: "灯笼",
      status: "done",
      received: 0,
      total: 0,
      speed: 0,
      stage: "已下载到本地",
      kind: "workshop",
      localPath: done.itemDir,
      percent: 100,
      wsRequest: request,
    });
    expect(taskDone(new Map(), done).get("ws-1")).toMatchObject({ name: "事件名", status: "done", localPath: done.itemDir });
    expect(taskDone(new Map(), done).get("ws-1")).not.toHaveProperty("wsRequest");
  });

  it.each([
    // [entry before, the request, the name after, received, total]
    [entry({ name: "旧名", received: 7, total: 9, percent: 70 }), request, "旧名", 7, 9],
    [null, request, "灯笼", 0, 0],
    [null, { appId: 10, itemId: 20, name: "  " }, "工坊物品 #20", 0, 0],
    [null, { itemId: 31 }, "工坊物品 #31", 0, 0],
  ] as const)("fails %j for request %j as %s", (before, given, name, received, total) => {
    const next = taskError(before ? only(before) : new Map(), failure({ request: given, message: "拒绝" }));
    expect(next.get("ws-1")).toEqual({
      id: "ws-1",
      name,
      status: "error",
      received,
      total,
      speed: 0,
      stage: "下载失败",
      error: "拒绝",
      kind: "workshop",
      percent: null,
      wsRequest: given,
    });
  });

  it.each([
    [{ code: "need-steam-account", needsLogin: false }, "login"],
    [{ code: "session-expired", needsLogin: false }, "login"],
    [{ code: "other", needsLogin: true }, "login"],
    [{ code: "network", needsLogin: false }, "network"],
    [{ code: "steamcmd-component", needsLogin: false }, null],
    [{ code: "no-permission", needsLogin: false }, null],
    [{ code: "login-required", needsLogin: false }, null],
    [{ code: "other", needsLogin: false }, null],
    [{ code: null, needsLogin: false }, null],
  ] as const)("follows a failure %j with %s", (event, followUp) => {
    expect(errorFollowUp(event)).toBe(followUp);
  });
});

describe("the login dialog's state", () => {
  const run = (actions: LoginAction[], from: LoginDialogState = kFreshLogin) => actions.reduce(loginReducer, from);

  it.each([
    [" 12 345 ", "12345"],
    ["AB\tC D\u3000E", "ABCDE"],
    ["12345678901234", "1234567890"],
    ["1 2 3 4 5 6 7 8 9 0 1", "1234567890"],
    ["", ""],
  ])("takes the typed code %j as %j", (typed, kept) => {
    expect(codeInput(typed)).toBe(kept);
    expect(run([{ type: "code", value: typed }]).code).toBe(kept);
  });

  it("goes from the account to the code and back, keeping the account and password", () => {
    const guarded = run([
      { type: "account", value: " bob " },
      { type: "password", value: "pw" },
      { type: "login-started" },
      { type: "stage", stage: "正在向 Steam 验证账号 bob …" },
      { type: "guard", mode: "mobile", message: "" },
    ]);
    expect(guarded).toMatchObject({
      step: "guard",
      guardMode: "mobile",
      busy: false,
      stage: null,
      message: "请打开 Steam 手机 App，输入当前令牌验证码",
    });
    expect(run([{ type: "guard", mode: "sms" }]).message).toBe("验证码已发送至账号绑定邮箱，请查收（可能在垃圾邮件里）");
    expect(run([{ type: "guard", mode: "email", message: "验证码错误，请重新输入" }]).message).toBe("验证码错误，请重新输入");
    const back = run([{ type: "code", value: "123" }, { type: "back" }], guarded);
    expect(back).toMatchObject({ step: "creds", account: " bob ", password: "pw", code: "", message: null, stage: null });
  });

  it("ignores the echo of its own cancel and shows any other login error", () => {
    const busy = run([{ type: "login-started" }]);
    expect(run([{ type: "login-error", message: "已取消 Steam 登录。" }], busy)).toBe(busy);
    expect(run([{ type: "login-error", message: "账号名或密码错误。" }], busy)).toMatchObject({ busy: false, stage: null, message: "账号名或密码错误。" });
  });

  it("forgets the password and code when it closes, and keeps the account", () => {
    const closed = run([
      { type: "account", value: "bob" },
      { type: "password", value: "pw" },
      { type: "guard", mode: "email" },
      { type: "code", value: "9" },
      { type: "closed" },
    ]);
    expect(closed).toEqual({ ...kFreshLogin, account: "bob" });
  });
});

// The screen's share of the wiring: the queue, the Workshop tasks with their row controls, the login dialog and
// the notice line.
function Harness(props: { gameId: string | null; onTasks: (tasks: WorkshopTasks) => void }) {
  const [loginOpen, setLoginOpen] = useState(false);
  const [notices, setNotices] = useState<string[]>([]);
  const notify = (text: string) => setNotices((now) => [...now, text]);
  const queue = useDownloadQueue(props.gameId, {
    notify,
    renderKindControls: (row) => <WorkshopRowControls entry={row} tasks={tasks} />,
  });
  const tasks = useWorkshopTasks(queue, { selectedGameId: props.gameId, notify, loginOpen, setLoginOpen });
  props.onTasks(tasks);
  return (
    <>
      <DownloadQueuePanel queue={queue} open onClose={() => {}} />
      <SteamLoginDialog tasks={tasks} />
      <ul data-testid="notices">
        {notices.map((text, index) => (
          <li key={index}>{text}</li>
        ))}
      </ul>
    </>
  );
}

const flush = () => act(async () => {});
const rowById = (id: string) => document.querySelector(`li[data-task-id="${id}"]`) as HTMLElement;
const rowIds = () => Array.from(document.querySelectorAll("li[data-task-id]")).map((row) => row.getAttribute("data-task-id"));
const controls = (id: string) => within(rowById(id)).queryAllByRole("button").map((button) => button.textContent);
const notices = () => Array.from(screen.getByTestId("notices").querySelectorAll("li")).map((item) => item.textContent);
const dialog = () => screen.queryByTestId("steam-login-dialog");
const sent = (bridge: FakeBridge, name: string) => bridge.calls.filter((call) => call.command === name).map((call) => call.args);
const typeInto = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });

describe("Workshop rows and the Steam login", () => {
  let bridge: FakeBridge;
  let tasks!: WorkshopTasks;
  let answers: Record<string, () => unknown>;
  beforeEach(() => {
    answers = {
      workshop_login_status: () => null,
      workshop_cancel: () => Promise.reject("没有正在运行的工坊任务"),
      workshop_download: () => null,
      workshop_login_start: () => null,
      workshop_login_submit_code: () => null,
      workshop_login_cancel: () => null,
      open_path_in_file_manager: () => Promise.reject("目录不存在"),
      import_mod: () => ({ id: "m1" }),
    };
    bridge = installFakeBridge(Object.fromEntries(Object.entries(answers).map(([name]) => [name, () => answers[name]()])));
  });

  async function mount(gameId: string | null = "g1") {
    const view = render(<Harness gameId={gameId} onTasks={(value) => (tasks = value)} />, { wrapper: queryWrapper() });
    await flush();
    return view;
  }
  const push = async (event: string, payload: unknown) => {
    act(() => bridge.push(event, payload));
    await flush();
  };
  // Opens the dialog and presses 登录 with an account and password typed in.
  const signIn = () => {
    act(() => tasks.openLogin());
    typeInto("Steam 账号名（不是昵称）", "bob");
    typeInto("Steam 密码", "pw");
    fireEvent.click(screen.getByRole("button", { name: "登录" }));
  };

  it("opens the login dialog for a task that needs an account, names the row after its request and offers retry", async () => {
    await mount();
    expect(sent(bridge, "workshop_login_status")).toEqual([{}]);
    await push("workshop-download-error", failure({ taskId: "ws-7", request: { appId: 10, itemId: 20, name: null } }));
    expect(rowIds()).toEqual(["ws-7"]);
    expect(within(rowById("ws-7")).getByText("工坊物品 #20")).toBeTruthy();
    expect(within(rowById("ws-7")).getByText("Steam 拒绝匿名下载该工坊物品")).toBeTruthy();
    expect(controls("ws-7")).toEqual(["×", "重试", "登录 Steam"]);
    expect(notices()).toEqual(["该游戏不支持匿名下载工坊物品，请用拥有该游戏的 Steam 账号登录后重试"]);
    expect(screen.getByText("登录 Steam 账号")).toBeTruthy();
    expect(screen.getByPlaceholderText("Steam 密码").getAttribute("type")).toBe("password");

    // "重试" takes the row away at once; the back end announces the new task.
    fireEvent.click(within(rowById("ws-7")).getByRole("button", { name: "重试" }));
    expect(rowIds()).toEqual([]);
    await flush();
    expect(sent(bridge, "workshop_download")).toEqual([{ request: { appId: 10, itemId: 20, name: null } }]);
  });

  it("keeps the account a finished login names over a status answer that comes after it", async () => {
    let answerStatus!: (name: string | null) => void;
    answers.workshop_login_status = () => new Promise((resolve) => (answerStatus = resolve));
    await mount();
    await push("workshop-login-done", { account: "alice" });
    await waitFor(() => expect(tasks.account).toBe("alice"));
    // The cache tells its watchers in a task of its own: two turns of the event loop let the late answer land.
    await act(async () => answerStatus("bob"));
    for (let turn = 0; turn < 2; turn += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(tasks.account).toBe("alice");
  });

  it("points at the network for a network failure and shows only the text for the others", async () => {
    answers.workshop_login_status = () => "bob";
    await mount();
    await push("workshop-download-error", failure({ taskId: "ws-1", code: "network", message: "连接 Steam 服务器失败或超时" }));
    await push("workshop-download-error", failure({ taskId: "ws-2", code: "no-permission", message: "当前账号没有权限" }));
    expect(notices()).toEqual(["连接 Steam 失败：请检查网络 / 代理是否接管了 SteamCMD 的流量"]);
    expect(dialog()).toBeNull();
    // Logged in: no "登录 Steam" on failed rows.
    expect(controls("ws-2")).toEqual(["×", "重试"]);
    // A session that expired asks for the login again, even though an account is logged in.
    await push("workshop-download-error", failure({ taskId: "ws-3", code: "session-expired" }));
    expect(dialog()).not.toBeNull();
  });

  it("draws a running task with its percent and cancel, and a finished one with its folder and import", async () => {
    await mount();
    await push("workshop-task-started", { taskId: "ws-1", name: "灯笼", appId: 10, itemId: 20 });
    expect(within(rowById("ws-1")).getByText("正在启动 SteamCMD…")).toBeTruthy();
    await push("workshop-download-progress", { taskId: "ws-1", percent: 41.6, received: 10, total: 100, stage: "下载中", detail: null });
    expect(within(rowById("ws-1")).getByText("42%")).toBeTruthy();
    expect(controls("ws-1")).toEqual(["取消"]);
    fireEvent.click(within(rowById("ws-1")).getByRole("button", { name: "取消" }));
    await flush();
    expect(sent(bridge, "workshop_cancel")).toEqual([{ taskId: "ws-1" }]);
    expect(notices()).toEqual(["没有正在运行的工坊任务"]);
    expect(rowIds()).toEqual(["ws-1"]);

    const itemDir = "/storage/download-tools/steamcmd/steamapps/workshop/content/10/20";
    await push("workshop-download-done", { taskId: "ws-1", name: "灯笼", itemDir, appId: 10, itemId: 20 });
    expect(within(rowById("ws-1")).getByText("已下载到本地（可打开目录或导入当前游戏）")).toBeTruthy();
    expect(controls("ws-1")).toEqual(["×", "打开目录", "导入当前游戏"]);
    fireEvent.click(within(rowById("ws-1")).getByRole("button", { name: "打开目录" }));
    await flush();
    expect(sent(bridge, "open_path_in_file_manager")).toEqual([{ path: itemDir }]);
    fireEvent.click(within(rowById("ws-1")).getByRole("button", { name: "导入当前游戏" }));
    await flush();
    expect(sent(bridge, "import_mod")).toEqual([
      {
        gameId: "g1",
        sourcePath: itemDir,
        options: {
          selectedRulePaths: [],
          name: "灯笼",
          version: null,
          modType: null,
          source: "Steam 创意工坊",
          description: null,
          image: null,
          splitGroupArchive: false,
          groupName: null,
        },
      },
    ]);
    answers.import_mod = () => Promise.reject("导入失败：目录为空");
    fireEvent.click(within(rowById("ws-1")).getByRole("button", { name: "导入当前游戏" }));
    await flush();
    expect(notices()).toEqual(["没有正在运行的工坊任务", "目录不存在", "已导入到当前游戏", "导入失败：目录为空"]);
    // The row stays until it is removed.
    expect(rowById("ws-1").className).toContain("download-queue-row--done");
  });

  it("asks for a game before importing", async () => {
    await mount(null);
    await push("workshop-download-done", { taskId: "ws-1", name: "灯笼", itemDir: "/item", appId: 10, itemId: 20 });
    fireEvent.click(within(rowById("ws-1")).getByRole("button", { name: "导入当前游戏" }));
    await flush();
    expect(sent(bridge, "import_mod")).toEqual([]);
    expect(notices()).toEqual(["未选择游戏，无法导入，请先在左侧选择游戏"]);
  });

  it("logs in with a Guard code, then retries every failed task that has a request", async () => {
    const password = "s3cret pw ";
    const logged = vi.spyOn(console, "log");
    const warned = vi.spyOn(console, "warn");
    const errored = vi.spyOn(console, "error");
    await mount();
    await push("workshop-download-error", failure({ taskId: "ws-1" }));
    await push("workshop-download-error", failure({ taskId: "ws-2", request: { appId: 10, itemId: 21, name: "火把" }, code: "other" }));
    await push("workshop-download-done", { taskId: "ws-3", name: "完成", itemDir: "/item", appId: 10, itemId: 22 });
    const loginButton = () => screen.getByRole("button", { name: "登录" });

    // Nothing to log in with yet; an account of blanks is not one.
    expect((loginButton() as HTMLButtonElement).disabled).toBe(true);
    typeInto("Steam 账号名（不是昵称）", "   ");
    typeInto("Steam 密码", password);
    expect((loginButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(screen.getByPlaceholderText("Steam 密码"), { key: "Enter" });
    expect(screen.getByText("请输入 Steam 账号名和密码")).toBeTruthy();
    expect(sent(bridge, "workshop_login_start")).toEqual([]);

    typeInto("Steam 账号名（不是昵称）", " bob ");
    fireEvent.keyDown(screen.getByPlaceholderText("Steam 密码"), { key: "Enter" });
    await flush();
    expect(sent(bridge, "workshop_login_start")).toEqual([{ username: "bob", password }]);
    expect(screen.queryByText("请输入 Steam 账号名和密码")).toBeNull();
    expect(screen.getByText("正在启动 Steam 登录…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "登录中…" })).toHaveProperty("disabled", true);
    await push("workshop-login-stage", { stage: "正在向 Steam 验证账号 bob …" });
    expect(screen.getByText("正在向 Steam 验证账号 bob …")).toBeTruthy();

    await push("workshop-login-guard", { mode: "mobile", message: "" });
    expect(screen.getByText("输入 Steam 手机令牌")).toBeTruthy();
    expect(screen.getByText("请打开 Steam 手机 App，输入当前令牌验证码")).toBeTruthy();
    expect(screen.queryByText("正在向 Steam 验证账号 bob …")).toBeNull();
    const submit = () => screen.getByRole("button", { name: "提交验证码" }) as HTMLButtonElement;
    expect(submit().disabled).toBe(true);
    typeInto("5 位令牌码", " X7 K2M ");
    expect((screen.getByPlaceholderText("5 位令牌码") as HTMLInputElement).value).toBe("X7K2M");
    fireEvent.keyDown(screen.getByPlaceholderText("5 位令牌码"), { key: "Enter" });
    expect(screen.getByText("验证码已提交，正在校验…")).toBeTruthy();
    await flush();
    expect(sent(bridge, "workshop_login_submit_code")).toEqual([{ code: "X7K2M" }]);
    expect((screen.getByPlaceholderText("5 位令牌码") as HTMLInputElement).value).toBe("");

    await push("workshop-login-done", { account: "bob" });
    expect(dialog()).toBeNull();
    expect(tasks.login.password).toBe("");
    expect(tasks.login.code).toBe("");
    expect(tasks.account).toBe("bob");
    // Both failed tasks run again from their requests and their rows go; the finished one stays.
    expect(rowIds()).toEqual(["ws-3"]);
    expect(sent(bridge, "workshop_download")).toEqual([
      { request },
      { request: { appId: 10, itemId: 21, name: "火把" } },
    ]);
    expect(sent(bridge, "workshop_login_cancel")).toEqual([]);
    expect(notices().at(-1)).toBe("Steam 账号登录成功，已自动继续刚才失败的下载");
    await push("workshop-login-done", { account: "bob" });
    expect(notices().at(-1)).toBe("Steam 账号登录成功");

    // The password went to the back end and nowhere else.
    const consoleText = JSON.stringify([logged.mock.calls, warned.mock.calls, errored.mock.calls]);
    expect(consoleText).not.toContain(password.trim());
    expect(JSON.stringify({ ...window.localStorage })).not.toContain(password.trim());
    expect(JSON.stringify({ ...window.sessionStorage })).not.toContain(password.trim());
  });

  it("shows a refused login start and a code refusal, and steps back by cancelling", async () => {
    answers.workshop_login_start = () => Promise.reject("登录流程已在进行中。");
    answers.workshop_login_submit_code = () => Promise.reject("请输入验证码");
    await mount();
    signIn();
    await flush();
    expect(screen.getByText("登录流程已在进行中。")).toBeTruthy();
    expect(screen.queryByText("正在启动 Steam 登录…")).toBeNull();
    expect(screen.getByRole("button", { name: "登录" })).toHaveProperty("disabled", false);

    await push("workshop-login-guard", { mode: "email", message: "" });
    expect(screen.getByText("输入邮箱验证码")).toBeTruthy();
    expect(screen.getByText("Steam 已向该账号绑定邮箱发送验证码，请查收邮件（可能在垃圾邮件里）：")).toBeTruthy();
    typeInto("邮箱验证码", "ABCDE");
    fireEvent.click(screen.getByRole("button", { name: "提交验证码" }));
    await flush();
    expect(screen.getByText("请输入验证码")).toBeTruthy();
    expect(screen.queryByText("验证码已提交，正在校验…")).toBeNull();
    expect((screen.getByPlaceholderText("邮箱验证码") as HTMLInputElement).value).toBe("ABCDE");

    fireEvent.click(screen.getByRole("button", { name: "返回上一步" }));
    await flush();
    expect(sent(bridge, "workshop_login_cancel")).toEqual([{}]);
    expect(screen.getByText("登录 Steam 账号")).toBeTruthy();
    expect((screen.getByPlaceholderText("Steam 账号名（不是昵称）") as HTMLInputElement).value).toBe("bob");
    expect((screen.getByPlaceholderText("Steam 密码") as HTMLInputElement).value).toBe("pw");
  });

  it("cancels the login when it closes during the code step, and the cancel's echo changes nothing", async () => {
    await mount();
    signIn();
    await push("workshop-login-guard", { mode: "mobile", message: "验证码错误，请重新输入" });
    expect(screen.getByText("验证码错误，请重新输入")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "关闭遮罩" }));
    await flush();
    expect(dialog()).toBeNull();
    expect(sent(bridge, "workshop_login_cancel")).toEqual([{}]);
    expect(tasks.login).toEqual({ ...kFreshLogin, account: "bob" });
    await push("workshop-login-error", { message: "已取消 Steam 登录。" });
    expect(tasks.login).toEqual({ ...kFreshLogin, account: "bob" });

    // Closed from the first step without a login running: nothing to cancel. Opening is always fresh.
    act(() => tasks.openLogin());
    expect((screen.getByPlaceholderText("Steam 账号名（不是昵称）") as HTMLInputElement).value).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await flush();
    expect(dialog()).toBeNull();
    expect(sent(bridge, "workshop_login_cancel")).toEqual([{}]);
  });

  it("cancels a running login when the dialog closes while busy", async () => {
    await mount();
    signIn();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await flush();
    expect(sent(bridge, "workshop_login_cancel")).toEqual([{}]);
    expect(tasks.login.busy).toBe(false);
    expect(tasks.login.password).toBe("");
  });

  afterEach(() => vi.restoreAllMocks());
});
