// The conversation with the assistant for the life of the page: what the user sends, what the back end's events
// add, the confirmation waiting for the user's answer, and whether a turn is running.
import { useCallback, useRef, useState } from "react";
import { aiChat, aiConfirm, aiReset, aiStopWaiting } from "../../../client/commands";
import { errorText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";
import {
  appendDelta,
  appendImages,
  applyDownloadDone,
  applyDownloadError,
  applyDownloadProgress,
  downloadPageText,
  kImagesOnlyText,
  kLinkOpenFailedText,
  kStopWaitingText,
  nextEntryId,
  readAsDataUrl,
  readImages,
  resolveLatestConfirm,
  type AiEntry,
  type PendingImage,
} from "../chat-model";

export interface AiUsage {
  tokens: number;
  costYuan: number;
}

export interface AiChatInputs {
  // Opens an address in the browsing view; fails when the view did not open it.
  openInBrowsingView: (url: string) => Promise<void>;
  // How image files are read; tests read them without a FileReader.
  readImage?: (file: File) => Promise<string>;
}

// A session name of the page's own making; the back end's own names begin "ai-".
function newSessionId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return "page-" + Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

const errorEntry = (text: string): AiEntry => ({ kind: "error", id: nextEntryId(), text });

// Every send and every confirmation answer starts a turn of its own number. Busy belongs to one turn, so that the
// late answer of an earlier turn (after "停止等待") never ends a newer one.
function useTurns() {
  const [busyTurn, setBusyTurn] = useState<number | null>(null);
  const turn = useRef(0);
  const busyRef = useRef<number | null>(null);
  const setBusy = (value: number | null) => {
    busyRef.current = value;
    setBusyTurn(value);
  };
  return {
    busy: busyTurn !== null,
    isBusy: () => busyRef.current !== null,
    current: () => turn.current,
    startTurn: () => {
      turn.current += 1;
      setBusy(turn.current);
      return turn.current;
    },
    endTurn: (number: number) => {
      if (busyRef.current === number) setBusy(null);
    },
    // The back end ended whatever turn runs (its end, error or confirmation event), or the user stopped waiting.
    endAnyTurn: () => setBusy(null),
  };
}

export function useAiChat({ openInBrowsingView, readImage = readAsDataUrl }: AiChatInputs) {
  const [entries, setEntries] = useState<AiEntry[]>([]);
  const [input, setInput] = useState("");
  const [images, setImages] = useState<PendingImage[]>([]);
  const [pendingConfirm, setPendingConfirm] = useState<string | null>(null);
  const [usage, setUsage] = useState<AiUsage | null>(null);
  const sessionId = useRef<string | null>(null);
  // The first message names its session itself, so that "停止等待" and 清空 during the first turn can name it to the
  // back end before the turn's answer has brought the session back.
  const requestedSession = useRef<string | null>(null);
  const namedSession = () => sessionId.current ?? requestedSession.current;
  const turns = useTurns();
  const { startTurn, endTurn, endAnyTurn } = turns;
  const confirming = useRef(false);
  // The last error the back end reported by event, with the turn it arrived in: the command's failure that
  // repeats it is not listed a second time.
  const lastEventError = useRef<{ turn: number; text: string } | null>(null);

  const add = useCallback((entry: AiEntry) => setEntries((list) => [...list, entry]), []);
  const commandFailed = (number: number, error: unknown) => {
    const text = errorText(error, "请求失败。");
    const shown = lastEventError.current;
    if (!(shown && shown.turn === number && shown.text === text)) add(errorEntry(text));
    endTurn(number);
  };

  useEventSubscription("ai-text", (payload) => setEntries((list) => appendDelta(list, "text", payload.delta ?? "")));
  useEventSubscription("ai-reasoning", (payload) =>
    setEntries((list) => appendDelta(list, "reasoning", payload.delta ?? "")),
  );
  useEventSubscription("ai-tool-result", (payload) =>
    add({ kind: "tool", id: nextEntryId(), summary: payload.summary, ok: payload.ok === true }),
  );
  useEventSubscription("ai-confirm-required", (payload) => {
    setPendingConfirm(payload.summary);
    add({ kind: "confirm", id: nextEntryId(), summary: payload.summary, resolution: null });
    endAnyTurn();
  });
  useEventSubscription("ai-done", (payload) => {
    const tokens = (Number(payload.promptTokens) || 0) + (Number(payload.completionTokens) || 0);
    setUsage({ tokens, costYuan: Number(payload.costYuan) || 0 });
    endAnyTurn();
  });
  useEventSubscription("ai-error", (payload) => {
    lastEventError.current = { turn: turns.current(), text: payload.message };
    add(errorEntry(payload.message));
    endAnyTurn();
  });
  useEventSubscription("ai-open-download-page", (payload) => {
    openInBrowsingView(payload.url).then(
      () => add(errorEntry(downloadPageText(payload, true))),
      () => add(errorEntry(downloadPageText(payload, false))),
    );
  });
  useEventSubscription("mod-download-progress", (payload) => setEntries((list) => applyDownloadProgress(list, payload)));
  useEventSubscription("mod-downloaded", (payload) => setEntries((list) => applyDownloadDone(list, payload.taskId)));
  useEventSubscription("mod-download-error", (payload) =>
    setEntries((list) => applyDownloadError(list, payload.taskId, payload.message)),
  );

  const send = () => {
    const text = input.trim();
    if ((text === "" && images.length === 0) || turns.isBusy() || pendingConfirm !== null) return;
    const urls = images.map((image) => image.dataUrl);
    setInput("");
    setImages([]);
    add({ kind: "user", id: nextEntryId(), text: text || kImagesOnlyText, images: urls });
    const number = startTurn();
    requestedSession.current ??= newSessionId();
    aiChat(namedSession(), text, urls).then(
      (id) => {
        sessionId.current = id;
      },
      (error: unknown) => commandFailed(number, error),
    );
  };

  const answer = (approved: boolean) => {
    const id = sessionId.current;
    if (confirming.current || id === null) return;
    confirming.current = true;
    setPendingConfirm(null);
    setEntries((list) => resolveLatestConfirm(list, approved ? "approved" : "cancelled"));
    const number = startTurn();
    aiConfirm(id, approved)
      .then(
        // The back end answers after the resumed turn's end event; an answer without one (nothing was pending)
        // must not leave the panel waiting.
        () => endTurn(number),
        (error: unknown) => commandFailed(number, error),
      )
      .finally(() => {
        confirming.current = false;
      });
  };

  // The back end ends the turn too, so that the next message goes out at once instead of waiting behind it.
  const stopWaiting = () => {
    if (!turns.isBusy()) return;
    endAnyTurn();
    add(errorEntry(kStopWaitingText));
    const id = namedSession();
    if (id !== null) aiStopWaiting(id).catch(() => {});
  };

  const clear = () => {
    setEntries([]);
    setPendingConfirm(null);
    setUsage(null);
    const id = namedSession();
    if (id !== null) aiReset(id).catch(() => {});
  };

  const addImageFiles = (files: File[]) => {
    if (files.length === 0) return;
    void readImages(files, readImage).then((urls) => setImages((pending) => appendImages(pending, urls)));
  };

  const removeImage = (id: string) => setImages((pending) => pending.filter((image) => image.id !== id));

  const openLink = (url: string) => {
    openInBrowsingView(url).catch(() => add(errorEntry(`${kLinkOpenFailedText}\n${url}`)));
  };

  return {
    entries,
    input,
    setInput,
    images,
    addImageFiles,
    removeImage,
    busy: turns.busy,
    pendingConfirm,
    usage,
    send,
    answer,
    stopWaiting,
    clear,
    openLink,
  };
}

export type AiChat = ReturnType<typeof useAiChat>;
