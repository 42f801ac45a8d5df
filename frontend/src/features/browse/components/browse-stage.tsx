// What the browse screen's stage holds in web mode: the area the desktop program's browsing view is placed over
// (with the loading cover, or the reason the view could not be built), or, in a plain browser, a frame; and the
// screen as it stands with no site left; and the notice line and footer below the stage.
import type { ReactNode, RefObject } from "react";
import { Download } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";
import type { BrowseWebview } from "../hooks/use-browse-webview";
import { ContentFrame } from "../../../components/ui/content-frame";
import { EmptyState } from "../../../components/ui/empty-state";

export interface BrowseViewAreaProps {
  areaRef: RefObject<HTMLDivElement | null>;
  siteName: string;
  address: string;
  view: Pick<BrowseWebview, "created" | "createError" | "loading">;
}

export function BrowseViewArea({ areaRef, siteName, address, view }: BrowseViewAreaProps) {
  const { created, createError, loading } = view;
  return (
    <div ref={areaRef} className="browse-screen__area" data-testid="browse-area">
      {created ? null : createError ? (
        <div className="browse-screen__placeholder" data-testid="browse-unavailable">
          <p>{createError}</p>
          <p>
            可以在自己的浏览器中打开：
            <a href={address} target="_blank" rel="noreferrer">
              {address}
            </a>
          </p>
        </div>
      ) : (
        <div className="browse-screen__placeholder">正在加载 {siteName}...</div>
      )}
      {loading ? (
        <div className="browse-loading" data-testid="browse-loading">
          <span className="browse-loading__mark">M</span>
          <span>正在加载 {siteName}...</span>
        </div>
      ) : null}
    </div>
  );
}

// `frameKey` builds the frame anew, which loads the site again.
export function BrowsePreviewFrame({ frameKey, siteName, address }: { frameKey: number; siteName: string; address: string }) {
  return (
    <div className="browse-screen__area" data-testid="browse-area">
      <ContentFrame
        key={frameKey}
        src={address}
        title={siteName}
        loadingTitle={`正在加载 ${siteName}...（浏览器预览模式，N网可能拒绝嵌入）`}
        allow="fullscreen"
        allowFullScreen
        referrerPolicy="no-referrer"
      />
    </div>
  );
}

// The screen without a site: a way to add one or bring a built-in one back; `children` are its dialogs.
export function BrowseWithoutSites({ onOpenDialog, children }: { onOpenDialog: () => void; children: ReactNode }) {
  return (
    <section className="browse-screen" data-screen="browse-mods">
      <header className="browse-screen__header">
        <div>
          <h1 className="browse-screen__title">浏览 Mod 站</h1>
          <p className="browse-screen__subtitle">添加站点开始浏览</p>
        </div>
      </header>
      <EmptyState
        title="还没有可用的站点"
        action={
          <button type="button" className="button button--primary" onClick={onOpenDialog}>
            添加网址 / 恢复内置站点
          </button>
        }
      />
      {children}
    </section>
  );
}

export function BrowseFooter({ notice, gameName, inShell }: { notice: string | null; gameName: string | null; inShell: boolean }) {
  return (
    <>
      {notice ? (
        <div className="browse-screen__notice" role="status">
          {notice}
        </div>
      ) : null}

      <footer className="browse-screen__footer">
        <span>{gameName !== null ? `当前游戏：${gameName}` : "⚠ 未选择游戏，站点可能不会自动定位到对应页面"}</span>
        <IconLabel icon={Download}>{inShell ? "原生浏览模式，点击下载将自动保存到当前游戏目录" : "浏览器预览模式"}</IconLabel>
      </footer>
    </>
  );
}
