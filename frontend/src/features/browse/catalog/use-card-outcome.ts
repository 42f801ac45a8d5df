// What the page does with the back end's answer to a card download request that has no direct address: the key
// dialog for a missing Nexus key (with the request that waits for it) and the notice for any other failure. The
// resolved address itself (`browse-download-clicked`) goes to the download queue, which listens for it.
import { useCallback, useRef, useState } from "react";
import { retryCardDownload, updateDesktopShellSettings, validateNexusApiKey } from "../../../client/commands";
import type { CardDownloadRequest } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";

export const kCardErrorFallback = "下载地址解析失败，请稍后重试。";
export const kKeyRefusedText = "Key 校验未通过，请检查是否复制完整。";

export interface CardOutcomeInputs {
  notify: (message: string, ms?: number) => void;
  // The key dialog's open flag is one of the screen's overlays.
  keyOpen: boolean;
  setKeyOpen: (open: boolean) => void;
}

export interface CardOutcome {
  // Adds one whenever a key was accepted, so that the native list reads its page again.
  refreshTick: number;
  openKeyDialog: () => void;
  closeKeyDialog: () => void;
  // Stores the key, checks it and sends the waiting request again; the dialog's error text on failure.
  saveKey: (key: string) => Promise<string | null>;
}

export function useCardOutcome({ notify, setKeyOpen }: CardOutcomeInputs): CardOutcome {
  const pending = useRef<CardDownloadRequest | null>(null);
  const [refreshTick, setRefreshTick] = useState(0);

  const openWith = useCallback(
    (request: CardDownloadRequest | null) => {
      pending.current = request;
      setKeyOpen(true);
    },
    [setKeyOpen],
  );

  useEventSubscription("browse-card-error", (payload) => {
    const event = (payload ?? {}) as { kind?: unknown; message?: unknown; request?: unknown };
    if (event.kind === "no-key") {
      const request = event.request && typeof event.request === "object" ? (event.request as CardDownloadRequest) : null;
      openWith(request);
      return;
    }
    const message = typeof event.message === "string" ? event.message : "";
    notify(message || kCardErrorFallback);
  });

  const openKeyDialog = useCallback(() => openWith(null), [openWith]);
  const closeKeyDialog = useCallback(() => {
    pending.current = null;
    setKeyOpen(false);
  }, [setKeyOpen]);

  const saveKey = useCallback(
    async (input: string): Promise<string | null> => {
      const key = input.trim();
      if (key === "") return null;
      try {
        // Stored before it is checked, and kept when the check refuses it.
        await updateDesktopShellSettings({ nexusApiKey: key });
        const check = await validateNexusApiKey(key);
        if (!check.valid) return kKeyRefusedText;
        const request = pending.current;
        pending.current = null;
        setKeyOpen(false);
        setRefreshTick((n) => n + 1);
        const account = check.isPremium ? "Premium" : "免费账号";
        notify(`N网 Key 验证成功（${check.userName}，${account}）${request ? "，已开始下载" : ""}`);
        if (request) retryCardDownload(request).catch((error: unknown) => notify(errorText(error, "重新发送下载请求失败")));
        return null;
      } catch (error) {
        return errorText(error, "保存 API Key 失败");
      }
    },
    [notify, setKeyOpen],
  );

  return { refreshTick, openKeyDialog, closeKeyDialog, saveKey };
}
