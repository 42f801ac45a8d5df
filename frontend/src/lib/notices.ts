// Notify: the one notice line of the page with a short history, through which every screen reports outcomes.
import { useCallback, useEffect, useRef, useState } from "react";
import { randomBase36 } from "../client/commands";
import type { NoticeTone } from "../components/ui/notice-toast";

export type NoticeScope = "workspace" | "mod" | "game" | "settings" | "backup";

export interface Notice {
  message: string;
  tone: NoticeTone;
}

export interface NoticeRecord {
  id: string;
  message: string;
  tone: NoticeTone;
  scope: NoticeScope;
  time: string;
}

export type Notify = (message: string, tone?: NoticeTone, scope?: NoticeScope, durationMs?: number) => void;

export const kNoticeDurationMs = 2600;
export const kNoticeHistorySize = 10;

const two = (n: number) => String(n).padStart(2, "0");

export function clockText(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export function useNotices() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const [history, setHistory] = useState<NoticeRecord[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const notify = useCallback<Notify>((message, tone = "success", scope = "workspace", durationMs = kNoticeDurationMs) => {
    const now = new Date();
    setNotice({ message, tone });
    // Only the newest notice's timer may hide the line.
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setNotice(null), durationMs);
    const record: NoticeRecord = {
      id: `${now.getTime()}-${randomBase36(6)}`,
      message,
      tone,
      scope,
      time: clockText(now),
    };
    setHistory((previous) => [record, ...previous].slice(0, kNoticeHistorySize));
  }, []);

  return { notice, history, notify };
}

// The screens show a few of the newest notices, each leaving out the scope that has its own place elsewhere.
export function recentNotices(history: readonly NoticeRecord[], excludedScope: NoticeScope, count: number): NoticeRecord[] {
  return history.filter((record) => record.scope !== excludedScope).slice(0, count);
}
