// The resource hub: the companion game box maker's public site, embedded as a browsing area of its own. The root
// keeps this screen alive once shown, so the site keeps its page while the user is elsewhere.
import { buildContentConfig } from "../../../client/content-config";
import { useEndpoints } from "../../../client/endpoints";
import { ContentFrame } from "../../../components/ui/content-frame";
import { LoadingCard } from "../../../components/ui/loading-card";

// The site's address comes from the endpoints record; a record without one shows the frame's failed state.
export function LibraryScreen(props: { address?: string }) {
  const endpoints = useEndpoints();
  const address = props.address ?? (endpoints ? buildContentConfig(endpoints).resourceHubUrl : null);
  if (address === null) return <LoadingCard title="正在加载资源库…" variant="inline" />;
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
