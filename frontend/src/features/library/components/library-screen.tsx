// The resource hub: the companion game box maker's public site, embedded as a browsing area of its own. The root
// keeps this screen alive once shown, so the site keeps its page while the user is elsewhere.
import { buildContentConfig } from "../../../client/content-config";
import { ContentFrame } from "../../../components/ui/content-frame";
import { EmptyState } from "../../../components/ui/empty-state";

const kResourceHubUrl = buildContentConfig().resourceHubUrl;

export function LibraryScreen({ address = kResourceHubUrl }: { address?: string }) {
  return (
    <section className="library-screen" data-screen="library">
      {address ? (
        <div className="library-screen__frame">
          <ContentFrame
            src={address}
            title="资源库"
            loadingTitle="正在加载资源库…"
            slowTitle="资源库加载较慢，请稍候…"
            allow="clipboard-read; clipboard-write; fullscreen; web-share"
            allowFullScreen
            referrerPolicy="strict-origin-when-cross-origin"
          />
        </div>
      ) : (
        <EmptyState title="资源库地址未配置" />
      )}
    </section>
  );
}
