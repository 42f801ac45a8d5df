// The desktop program's own update: scheduled checks against the update service (through the back end), a small
// state machine, and the download and start of the installer. One check or install runs at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { checkDesktopUpdate, downloadAndInstallDesktopUpdate } from "../../../client/commands";
import { isDesktopShell, listen, type Unlisten } from "../../../client/core";
import type { EventPayloads, UpdateInfo } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";

export type DesktopUpdateStatus = "idle" | "checking" | "available" | "downloading" | "installing" | "error";

export interface DesktopUpdateInfo {
  currentVersion: string;
  version: string;
  url: string;
  date: string | null;
  body: string | null;
  fileSize: number | null;
}

export interface DesktopUpdateState {
  status: DesktopUpdateStatus;
  update: DesktopUpdateInfo | null;
  downloadedBytes: number;
  totalBytes: number | null;
  error: string | null;
}

export const kInitialUpdateState: DesktopUpdateState = {
  status: "idle",
  update: null,
  downloadedBytes: 0,
  totalBytes: null,
  error: null,
};

export const kFirstCheckMs = 15_000;
export const kPreviewFirstCheckMs = 300;
export const kCheckIntervalMs = 1_800_000;
export const kProgressEvent = "desktop://update-download-progress";
export const kInstallingEvent = "desktop://update-installing";
export const kPreviewInstallerUrl = "https://example.com/korvel/preview-installer.exe";

export function isUpdateBusy(status: DesktopUpdateStatus): boolean {
  return status === "checking" || status === "downloading" || status === "installing";
}

// An offered release stays known while these hold; scheduled checks are skipped meanwhile.
function holdsUpdate(status: DesktopUpdateStatus): boolean {
  return status === "available" || status === "downloading" || status === "installing";
}

export function previewUpdateVersion(search: string = window.location.search): string {
  return (new URLSearchParams(search).get("desktopUpdatePreview") ?? "").trim();
}

// An answer that lacks fields still gives an offer the dialog can show.
function toInfo(answer: Partial<UpdateInfo>, currentVersion: string): DesktopUpdateInfo {
  return {
    currentVersion,
    version: String(answer.version ?? ""),
    url: String(answer.url ?? ""),
    date: answer.pubDate ?? null,
    body: answer.notes ?? null,
    fileSize: typeof answer.fileSize === "number" ? answer.fileSize : null,
  };
}

export interface DesktopUpdater {
  state: DesktopUpdateState;
  install: () => Promise<void>;
}

export function useDesktopUpdate(currentVersion: string | undefined): DesktopUpdater {
  const [state, setState] = useState<DesktopUpdateState>(kInitialUpdateState);
  // The state machine reads the newest state synchronously, between renders.
  const stateRef = useRef(state);
  const inFlight = useRef(false);
  const versionRef = useRef(currentVersion);
  versionRef.current = currentVersion;

  const put = useCallback((change: (previous: DesktopUpdateState) => DesktopUpdateState) => {
    stateRef.current = change(stateRef.current);
    setState(stateRef.current);
  }, []);

  const failWith = useCallback(
    (message: string) =>
      put((previous) => ({ ...previous, error: message, status: previous.update ? "available" : "error" })),
    [put],
  );

  const check = useCallback(async (): Promise<DesktopUpdateInfo | null | undefined> => {
    const version = versionRef.current;
    if (!version || inFlight.current) return undefined;
    if (holdsUpdate(stateRef.current.status)) return stateRef.current.update;
    inFlight.current = true;
    put((previous) => ({ ...previous, status: "checking", error: null }));
    try {
      if (!isDesktopShell()) {
        const preview = previewUpdateVersion();
        if (preview === "") {
          put(() => kInitialUpdateState);
          return null;
        }
        const update: DesktopUpdateInfo = {
          currentVersion: version,
          version: preview,
          url: kPreviewInstallerUrl,
          date: new Date().toISOString(),
          body: "优化桌面更新流程，并修复若干已知问题。\n\n此内容仅用于浏览器界面预览。",
          fileSize: 38_600_000,
        };
        put(() => ({ ...kInitialUpdateState, status: "available", update }));
        return update;
      }
      const answer = await checkDesktopUpdate(version);
      if (!answer) {
        put(() => kInitialUpdateState);
        return null;
      }
      const update = toInfo(answer, version);
      put(() => ({ ...kInitialUpdateState, status: "available", update }));
      return update;
    } catch (error) {
      const message = errorText(error, String(error));
      console.warn("[desktop-updater] update check failed", { currentVersion: version, message });
      failWith(message);
      return undefined;
    } finally {
      inFlight.current = false;
    }
  }, [put, failWith]);

  useEffect(() => {
    if (!currentVersion) return;
    const preview = !isDesktopShell() && previewUpdateVersion() !== "";
    const first = setTimeout(() => void check(), preview ? kPreviewFirstCheckMs : kFirstCheckMs);
    const repeat = setInterval(() => {
      if (!holdsUpdate(stateRef.current.status)) void check();
    }, kCheckIntervalMs);
    return () => {
      clearTimeout(first);
      clearInterval(repeat);
    };
  }, [currentVersion, check]);

  const install = useCallback(async () => {
    const version = versionRef.current;
    if (!isDesktopShell() || !version) throw new Error("浏览器预览不能安装桌面更新。");
    if (inFlight.current) throw new Error("正在确认版本状态，请稍候。");
    inFlight.current = true;
    put((previous) => ({ ...previous, status: "checking", error: null }));
    const subscriptions: Unlisten[] = [];
    let target: string | undefined;
    try {
      const answer = await checkDesktopUpdate(version);
      if (!answer) {
        put(() => kInitialUpdateState);
        throw new Error("该版本已撤回或当前已经是最新版本。");
      }
      const update = toInfo(answer, version);
      target = update.version;
      put(() => ({ ...kInitialUpdateState, status: "downloading", update }));
      // Only events of the install this page started are applied: the subscriptions live as long as the call.
      subscriptions.push(
        await listen(kProgressEvent, (event) => {
          // A payload without its fields still moves the dialog on.
          const payload: Partial<EventPayloads[typeof kProgressEvent]> = event.payload ?? {};
          put((previous) => ({
            ...previous,
            status: "downloading",
            downloadedBytes: Number(payload.downloadedBytes ?? 0),
            totalBytes: payload.totalBytes ?? update.fileSize ?? null,
          }));
        }),
      );
      subscriptions.push(await listen(kInstallingEvent, () => put((previous) => ({ ...previous, status: "installing" }))));
      await downloadAndInstallDesktopUpdate(update.url, update.version, update.fileSize);
    } catch (error) {
      const message = errorText(error, String(error));
      console.error("[desktop-updater] update installation failed", { currentVersion: version, targetVersion: target, message });
      failWith(message);
      throw error instanceof Error ? error : new Error(message);
    } finally {
      inFlight.current = false;
      for (const stop of subscriptions) stop();
    }
  }, [put, failWith]);

  return { state, install };
}
