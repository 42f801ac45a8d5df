// The confirmation that a free Nexus account gives on a file's web page: the page opens that page in the browsing
// view (over the native list too), guides the user, and goes back to where it was when the back end reports the end.
import { useRef } from "react";
import { hideBrowseWebview, navigateBrowseWebview, showBrowseWebview, type ViewBounds } from "../../../client/commands";
import { errorText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";

export const kFilePageNoticeMs = 45_000;
export const kLoginNoticeMs = 60_000;
export const kGiveUpNoticeMs = 30_000;

export interface NexusWebAuthInputs {
  active: boolean;
  native: boolean;
  // The Nexus Mods site, for the login notices.
  nexusWeb: string;
  notify: (message: string, ms?: number) => void;
  // Switches the screen to the native list and stores that choice.
  returnToNative: () => void;
  measure: () => ViewBounds | null;
  view: {
    isCreated: () => boolean;
    createAt: (bounds: ViewBounds) => Promise<void>;
    startLoading: () => void;
    stopLoading: () => void;
  };
}

function siteDomain(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

const hasConfirmMark = (address: string) => /[?&]nmm=1/.test(address);
const isLoginPage = (lower: string) => ["/users/login", "/users/myaccount", "/users/register"].some((path) => lower.includes(path));
const withoutQuery = (address: string) => address.split(/[?#]/, 1)[0];

export function useNexusWebAuth(inputs: NexusWebAuthInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const pending = useRef<string | null>(null);
  const returnToNative = useRef(false);

  useEventSubscription("browse-card-nxm", (payload) => {
    const url = payload && typeof payload === "object" && typeof payload.url === "string" ? payload.url : "";
    if (url === "") return;
    const now = latest.current;
    returnToNative.current = now.native;
    pending.current = url;
    console.info("[NeedNxm] open file page:", url);
    const bounds = now.view.isCreated() ? null : now.measure();
    if (!now.view.isCreated() && bounds === null) {
      now.notify("webview 尚未就绪，请先切到网页模式一次");
      return;
    }
    now.notify("N网文件页已打开，请手动点 Slow download → Mod manager download 完成授权", kFilePageNoticeMs);
    void (async () => {
      try {
        if (bounds !== null) await now.view.createAt(bounds);
        now.view.startLoading();
        await showBrowseWebview();
        await hideBrowseWebview();
        await navigateBrowseWebview(url);
      } catch (error) {
        console.error("[NeedNxm] navigate failed:", error);
        latest.current.notify(`N网文件页打开失败: ${errorText(error, "未知错误")}`);
      }
    })();
  });

  useEventSubscription("browse-navigated", (payload) => {
    const page = pending.current;
    if (page === null) return;
    const address = typeof payload === "string" ? payload : "";
    const now = latest.current;
    // The Nexus page covers the native list too until the authorisation ends.
    if (now.active) showBrowseWebview().catch(() => {});
    const lower = address.toLowerCase();
    const marked = hasConfirmMark(address);
    if (isLoginPage(lower) && !marked) {
      now.notify(
        `N网未登录：请先在右上角点击头像（或打开「外部浏览器」）登录 ${siteDomain(now.nexusWeb)}，登录完成后本程序会自动回授权页。`,
        kLoginNoticeMs,
      );
    }
    if (marked && lower.includes(withoutQuery(page).toLowerCase())) pending.current = null;
  });

  useEventSubscription("browse-nxm-finished", (payload) => {
    const event = (payload ?? {}) as { ok?: unknown; message?: unknown; returnUrl?: unknown };
    const now = latest.current;
    pending.current = null;
    const message = typeof event.message === "string" ? event.message : "";
    now.notify(event.ok === true ? "N网授权成功，已加入下载队列" : message || "N网网页授权失败，请重试");
    hideBrowseWebview().catch(() => {});
    if (returnToNative.current) {
      returnToNative.current = false;
      now.returnToNative();
    }
    const returnUrl = typeof event.returnUrl === "string" ? event.returnUrl : "";
    if (returnUrl !== "") navigateBrowseWebview(returnUrl).catch(() => {});
  });

  useEventSubscription("browse-neednxm-giveup", (payload) => {
    const address = typeof payload === "string" ? payload : "";
    const now = latest.current;
    now.view.stopLoading();
    if (now.active) showBrowseWebview().catch(() => {});
    pending.current = null;
    const lower = address.toLowerCase();
    now.notify(
      lower.includes("/users/login") || lower.includes("/users/register")
        ? `N网未登录：请先在右上角登录 ${siteDomain(now.nexusWeb)}，登录后再点一次下载。`
        : "N网始终把该文件重定向到下载历史（通常是该文件已下载过）。请在文件列表里手动点 Slow download → Mod manager download，或在下载历史中查看。",
      kGiveUpNoticeMs,
    );
  });
}
