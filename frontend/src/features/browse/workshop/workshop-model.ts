// Steam Workshop rows of the download queue and the Steam login dialog: pure rules over the queue's map and over
// the dialog's state, so that the hook only wires events and commands to them.
import type { EventPayloads, WorkshopDownloadRequest } from "../../../generated/commands";
import type { DownloadEntry, QueueEntries } from "../queue";

export const kWorkshopKind = "workshop";
export const kStageStarting = "正在启动 SteamCMD…";
export const kStageDownloaded = "已下载到本地";
export const kStageFailed = "下载失败";

export const kNeedsAccountText = "该游戏不支持匿名下载工坊物品，请用拥有该游戏的 Steam 账号登录后重试";
export const kNetworkText = "连接 Steam 失败：请检查网络 / 代理是否接管了 SteamCMD 的流量";
export const kNoGameText = "未选择游戏，无法导入，请先在左侧选择游戏";
export const kImportedText = "已导入到当前游戏";
export const kLoggedInRetriedText = "Steam 账号登录成功，已自动继续刚才失败的下载";
export const kLoggedInText = "Steam 账号登录成功";
export const kImportSource = "Steam 创意工坊";

function withEntry(entries: QueueEntries, entry: DownloadEntry): QueueEntries {
  const next = new Map(entries);
  next.set(entry.id, entry);
  return next;
}

const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

// A new task: replaces whatever the id held.
export function taskStarted(entries: QueueEntries, event: EventPayloads["workshop-task-started"]): QueueEntries {
  return withEntry(entries, {
    id: event.taskId,
    name: event.name,
    status: "downloading",
    received: 0,
    total: 0,
    speed: 0,
    stage: kStageStarting,
    kind: kWorkshopKind,
    percent: null,
  });
}

// Progress moves only a running entry; finished, failed and unknown ones are left alone.
export function taskProgress(entries: QueueEntries, event: EventPayloads["workshop-download-progress"]): QueueEntries {
  const entry = entries.get(event.taskId);
  if (!entry || entry.status === "done" || entry.status === "error") return entries;
  const received = finite(event.received) ?? 0;
  const total = finite(event.total) ?? 0;
  return withEntry(entries, {
    ...entry,
    status: "downloading",
    received: received !== 0 ? received : entry.received,
    total: total !== 0 ? total : entry.total,
    stage: event.stage,
    percent: finite(event.percent),
  });
}

// A finished item stays in the queue until the user removes it.
export function taskDone(entries: QueueEntries, event: EventPayloads["workshop-download-done"]): QueueEntries {
  const entry = entries.get(event.taskId);
  const next: DownloadEntry = {
    id: event.taskId,
    name: entry?.name || event.name,
    status: "done",
    received: 0,
    total: 0,
    speed: 0,
    stage: kStageDownloaded,
    kind: kWorkshopKind,
    localPath: event.itemDir,
    percent: 100,
  };
  if (entry?.wsRequest) next.wsRequest = entry.wsRequest;
  return withEntry(entries, next);
}

// What the page does beside the row after a failure: ask for a Steam login, point at the network, or nothing.
export type ErrorFollowUp = "login" | "network" | null;

export function errorFollowUp(event: Pick<EventPayloads["workshop-download-error"], "code" | "needsLogin">): ErrorFollowUp {
  if (event.needsLogin === true || event.code === "need-steam-account" || event.code === "session-expired") return "login";
  if (event.code === "network") return "network";
  return null;
}

export function taskError(entries: QueueEntries, event: EventPayloads["workshop-download-error"]): QueueEntries {
  const entry = entries.get(event.taskId);
  const request: WorkshopDownloadRequest | undefined = event.request ?? undefined;
  const named = (request?.name ?? "").trim() ? String(request?.name) : "";
  const next: DownloadEntry = {
    id: event.taskId,
    name: entry?.name || named || `工坊物品 #${request?.itemId ?? ""}`,
    status: "error",
    received: entry?.received ?? 0,
    total: entry?.total ?? 0,
    speed: 0,
    stage: kStageFailed,
    error: event.message,
    kind: kWorkshopKind,
    percent: null,
  };
  if (request) next.wsRequest = request;
  return withEntry(entries, next);
}

export const isWorkshopEntry = (entry: DownloadEntry) => entry.kind === kWorkshopKind;

// The failed Workshop entries that can run again.
export function retryable(entries: QueueEntries): DownloadEntry[] {
  return Array.from(entries.values()).filter((entry) => isWorkshopEntry(entry) && entry.status === "error" && entry.wsRequest);
}

export function importOptionsFor(entry: DownloadEntry) {
  return {
    selectedRulePaths: [],
    name: entry.name,
    version: null,
    modType: null,
    source: kImportSource,
    description: null,
    image: null,
    splitGroupArchive: false,
    groupName: null,
  };
}

// --- The login dialog ---

export type LoginStep = "creds" | "guard";
export type GuardMode = "email" | "mobile";

export interface LoginDialogState {
  step: LoginStep;
  account: string;
  password: string;
  code: string;
  guardMode: GuardMode;
  message: string | null;
  stage: string | null;
  busy: boolean;
}

export const kFreshLogin: LoginDialogState = {
  step: "creds",
  account: "",
  password: "",
  code: "",
  guardMode: "email",
  message: null,
  stage: null,
  busy: false,
};

export const kCodeMaxLength = 10;
export const kCancelledLoginPrefix = "已取消 Steam 登录";
export const kMissingCredentialsText = "请输入 Steam 账号名和密码";
export const kMissingCodeText = "请输入验证码";
export const kStageStartingLogin = "正在启动 Steam 登录…";
export const kStageCheckingCode = "验证码已提交，正在校验…";

// Blanks are dropped as they are typed; the field takes at most 10 characters.
export function codeInput(typed: string): string {
  return Array.from(typed.replace(/\s+/g, "")).slice(0, kCodeMaxLength).join("");
}

export function defaultGuardMessage(mode: GuardMode): string {
  return mode === "mobile" ? "请打开 Steam 手机 App，输入当前令牌验证码" : "验证码已发送至账号绑定邮箱，请查收（可能在垃圾邮件里）";
}

export type LoginAction =
  | { type: "fresh" }
  | { type: "account"; value: string }
  | { type: "password"; value: string }
  | { type: "code"; value: string }
  | { type: "message"; value: string }
  | { type: "login-started" }
  | { type: "login-failed"; message: string }
  | { type: "code-submitted" }
  | { type: "code-accepted" }
  | { type: "code-failed"; message: string }
  | { type: "back" }
  | { type: "closed" }
  | { type: "stage"; stage: string }
  | { type: "guard"; mode: string; message?: string | null }
  | { type: "login-error"; message: string };

export function loginReducer(state: LoginDialogState, action: LoginAction): LoginDialogState {
  switch (action.type) {
    case "fresh":
      return kFreshLogin;
    case "account":
      return { ...state, account: action.value };
    case "password":
      return { ...state, password: action.value };
    case "code":
      return { ...state, code: codeInput(action.value) };
    case "message":
      return { ...state, message: action.value };
    case "login-started":
      return { ...state, message: null, busy: true, stage: kStageStartingLogin };
    case "login-failed":
      return { ...state, busy: false, stage: null, message: action.message };
    case "code-submitted":
      return { ...state, message: null, stage: kStageCheckingCode };
    case "code-accepted":
      return { ...state, code: "" };
    case "code-failed":
      return { ...state, stage: null, message: action.message };
    case "back":
      return { ...state, step: "creds", code: "", message: null, stage: null };
    case "closed":
      // The account stays for the next opening; the password never outlives the dialog.
      return { ...kFreshLogin, account: state.account };
    case "stage":
      return { ...state, stage: action.stage };
    case "guard": {
      const mode: GuardMode = action.mode === "mobile" ? "mobile" : "email";
      return { ...state, guardMode: mode, step: "guard", busy: false, stage: null, message: action.message || defaultGuardMessage(mode) };
    }
    case "login-error":
      // The back end's answer to the page's own cancel.
      if (action.message.startsWith(kCancelledLoginPrefix)) return state;
      return { ...state, busy: false, stage: null, message: action.message };
  }
}

export function loginTitle(state: LoginDialogState): string {
  if (state.step === "creds") return "登录 Steam 账号";
  return state.guardMode === "mobile" ? "输入 Steam 手机令牌" : "输入邮箱验证码";
}

export const canLogIn = (state: LoginDialogState) => !state.busy && state.account.trim() !== "" && state.password !== "";
export const canSubmitCode = (state: LoginDialogState) => state.code.trim() !== "";
