// The browse screen as the page tests mount it: on The Witcher 3, every command of the browsing view answered
// with nothing unless a test answers it otherwise.
import { render } from "@testing-library/react";
import { vi } from "vitest";
import { BrowseScreen } from "../features/browse/components/browse-screen";
import { installFakeBridge, type FakeBridge } from "./fake-bridge";
import { queryWrapper } from "./query-wrapper";

export type CommandAnswers = Record<string, (args: Record<string, unknown>) => unknown>;

const ok = () => null;
export const kBrowseViewAnswers: CommandAnswers = {
  create_browse_webview: ok,
  update_browse_webview_bounds: ok,
  show_browse_webview: ok,
  hide_browse_webview: ok,
  destroy_browse_webview: ok,
  navigate_browse_webview: ok,
  set_browse_translate: ok,
  check_browse_auth: ok,
  reload_browse_webview: ok,
  browse_webview_history: ok,
};

// Mounts the screen native (the page's own catalogue) or with the browsing view; answers the bridge it installed.
export function renderBrowseScreen(native: boolean, answers: CommandAnswers): FakeBridge {
  localStorage.setItem("mod-manager:browse-native", native ? "1" : "0");
  const bridge = installFakeBridge({ ...kBrowseViewAnswers, ...answers });
  render(
    <BrowseScreen
      active
      selectedGame={{ id: "witcher3", name: "The Witcher 3" }}
      onOpenExternal={vi.fn()}
      request={null}
      onRequestAnswered={vi.fn()}
      onWebViewVisibleChange={vi.fn()}
    />,
    { wrapper: queryWrapper() },
  );
  return bridge;
}
