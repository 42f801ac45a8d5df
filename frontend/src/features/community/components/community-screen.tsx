import { useEndpoints } from "../../../client/endpoints";
import { ContentFrame } from "../../../components/ui/content-frame";
import { EmptyState } from "../../../components/ui/empty-state";
import { LoadingCard } from "../../../components/ui/loading-card";
import { SectionFrame } from "../../../components/ui/section-frame";

// The forum's address comes from the endpoints record (the header's "新窗口打开" opens it too); a record without one
// has no forum to show.
export function CommunityScreen() {
  const endpoints = useEndpoints();
  const forum = endpoints?.communityForum;
  return (
    <SectionFrame section="community" title="mod/游戏问题">
      {endpoints === null ? (
        <LoadingCard title="正在加载社区…" variant="inline" />
      ) : forum ? (
        <ContentFrame
          src={forum}
          title="mod/游戏问题"
          loadingTitle="正在加载社区…"
          slowTitle="社区加载较慢，请稍候…"
          referrerPolicy="no-referrer-when-downgrade"
        />
      ) : (
        <EmptyState title="社区地址未配置" />
      )}
    </SectionFrame>
  );
}
