// The resource hub: the companion game box maker's public site, embedded as a browsing area of its own. The root
// keeps this screen alive once shown, so the site keeps its page while the user is elsewhere.
import { buildContentConfig } from "../../../client/content-config";
import { ContentFrame } from "../../../components/ui/content-frame";

// The site's address is a setting of the build; a build without one shows the frame's failed state.
export function LibraryScreen({ address = buildContentConfig().resourceHubUrl }: { address?: string }) {
  return (
    <section className="library-screen" data-screen="library">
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
    </section>
  );
}
