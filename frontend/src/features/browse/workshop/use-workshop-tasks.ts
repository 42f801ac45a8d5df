// Steam Workshop tasks in the browse screen's download queue and the Steam login they may need. The back end
// starts the tasks; this hook turns their events into queue rows, holds the rows' actions, keeps the account the
// back end is logged in with, and drives the login dialog, whose open flag belongs to the screen.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { useQueryClient } from "@tanstack/react-query";
import {
  importMod,
  openPathInFileManager,
  workshopCancel,
  workshopDownload,
  workshopLoginCancel,
  workshopLoginStart,
  workshopLoginSubmitCode,
} from "../../../client/commands";
import { errorText } from "../../../lib/error-text";
import { useEventSubscription } from "../../../lib/use-event-subscription";
import { setWorkshopAccount, useWorkshopAccount } from "../api/browse-queries";
import type { DownloadEntry, DownloadQueue } from "../queue";
import {
  errorFollowUp,
  importOptionsFor,
  kFreshLogin,
  kImportedText,
  kLoggedInRetriedText,
  kLoggedInText,
  kMissingCodeText,
  kMissingCredentialsText,
  kNeedsAccountText,
  kNetworkText,
  kNoGameText,
  loginReducer,
  retryable,
  taskDone,
  taskError,
  taskProgress,
  taskStarted,
  type LoginDialogState,
} from "./workshop-model";

export interface WorkshopTasksOptions {
  selectedGameId: string | null;
  // The screen's notice line.
  notify: (text: string) => void;
  // The login dialog's open flag, kept by the screen (the browsing view stands back while it is open).
  loginOpen: boolean;
  setLoginOpen: (open: boolean) => void;
}

export interface WorkshopTasks {
  // The account the back end downloads with; null for anonymous downloads.
  account: string | null;
  login: LoginDialogState;
  loginOpen: boolean;
  cancel(entry: DownloadEntry): void;
  retry(entry: DownloadEntry): void;
  openLogin(): void;
  openFolder(entry: DownloadEntry): void;
  importItem(entry: DownloadEntry): void;
  setAccountInput(value: string): void;
  setPasswordInput(value: string): void;
  setCodeInput(value: string): void;
  logIn(): void;
  submitCode(): void;
  back(): void;
  close(): void;
}

const failureText = (error: unknown) => errorText(error, String(error));

export function useWorkshopTasks(queue: DownloadQueue, options: WorkshopTasksOptions): WorkshopTasks {
  const queryClient = useQueryClient();
  const account = useWorkshopAccount();
  const [login, dispatch] = useReducer(loginReducer, kFreshLogin);
  const latest = useRef({ queue, options, login });
  latest.current = { queue, options, login };

  const openLogin = useCallback(() => {
    dispatch({ type: "fresh" });
    latest.current.options.setLoginOpen(true);
  }, []);

  // However the dialog goes (its controls, the screen closing its overlays), a login in the middle is cancelled
  // and the password and code are forgotten.
  const wasOpen = useRef(options.loginOpen);
  useEffect(() => {
    const closing = wasOpen.current && !options.loginOpen;
    wasOpen.current = options.loginOpen;
    if (!closing) return;
    const now = latest.current.login;
    if (now.busy || now.step === "guard") workshopLoginCancel().catch(() => {});
    dispatch({ type: "closed" });
  }, [options.loginOpen]);

  const retry = useCallback((entry: DownloadEntry) => {
    const request = entry.wsRequest;
    if (!request) return;
    latest.current.queue.remove(entry.id);
    workshopDownload(request).catch(() => {});
  }, []);

  useEventSubscription("workshop-task-started", (event) => {
    if (event) latest.current.queue.update((entries) => taskStarted(entries, event));
  });
  useEventSubscription("workshop-download-progress", (event) => {
    if (event) latest.current.queue.update((entries) => taskProgress(entries, event));
  });
  useEventSubscription("workshop-download-done", (event) => {
    if (event) latest.current.queue.update((entries) => taskDone(entries, event));
  });
  useEventSubscription("workshop-download-error", (event) => {
    if (!event) return;
    latest.current.queue.update((entries) => taskError(entries, event));
    const followUp = errorFollowUp(event);
    if (followUp === "login") {
      latest.current.options.notify(kNeedsAccountText);
      openLogin();
    } else if (followUp === "network") {
      latest.current.options.notify(kNetworkText);
    }
  });

  useEventSubscription("workshop-login-stage", (event) => {
    if (event) dispatch({ type: "stage", stage: event.stage });
  });
  useEventSubscription("workshop-login-guard", (event) => {
    if (event) dispatch({ type: "guard", mode: event.mode, message: event.message });
  });
  useEventSubscription("workshop-login-done", (event) => {
    if (!event) return;
    setWorkshopAccount(queryClient, event.account);
    // Closed here, so that the closing step finds nothing running to cancel.
    dispatch({ type: "closed" });
    latest.current.options.setLoginOpen(false);
    let failed: DownloadEntry[] = [];
    latest.current.queue.update((entries) => {
      failed = retryable(entries);
      return entries;
    });
    for (const entry of failed) retry(entry);
    latest.current.options.notify(failed.length > 0 ? kLoggedInRetriedText : kLoggedInText);
  });
  useEventSubscription("workshop-login-error", (event) => {
    if (event) dispatch({ type: "login-error", message: event.message ?? "" });
  });

  return {
    account,
    login,
    loginOpen: options.loginOpen,
    cancel: (entry) => {
      workshopCancel(entry.id).catch((error: unknown) => latest.current.options.notify(failureText(error)));
    },
    retry,
    openLogin,
    openFolder: (entry) => {
      if (!entry.localPath) return;
      openPathInFileManager(entry.localPath).catch((error: unknown) => latest.current.options.notify(failureText(error)));
    },
    importItem: (entry) => {
      const { selectedGameId, notify } = latest.current.options;
      if (!selectedGameId) return notify(kNoGameText);
      if (!entry.localPath) return;
      importMod(selectedGameId, entry.localPath, importOptionsFor(entry)).then(
        () => notify(kImportedText),
        (error: unknown) => notify(failureText(error)),
      );
    },
    setAccountInput: (value) => dispatch({ type: "account", value }),
    setPasswordInput: (value) => dispatch({ type: "password", value }),
    setCodeInput: (value) => dispatch({ type: "code", value }),
    logIn: () => {
      const now = latest.current.login;
      if (now.busy) return;
      const name = now.account.trim();
      if (!name || !now.password) return dispatch({ type: "message", value: kMissingCredentialsText });
      dispatch({ type: "login-started" });
      workshopLoginStart(name, now.password).catch((error: unknown) => dispatch({ type: "login-failed", message: failureText(error) }));
    },
    submitCode: () => {
      const code = latest.current.login.code.trim();
      if (!code) return dispatch({ type: "message", value: kMissingCodeText });
      dispatch({ type: "code-submitted" });
      workshopLoginSubmitCode(code).then(
        () => dispatch({ type: "code-accepted" }),
        (error: unknown) => dispatch({ type: "code-failed", message: failureText(error) }),
      );
    },
    back: () => {
      workshopLoginCancel().catch(() => {});
      dispatch({ type: "back" });
    },
    close: () => latest.current.options.setLoginOpen(false),
  };
}
