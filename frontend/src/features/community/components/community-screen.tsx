import { ContentFrame } from "../../../components/ui/content-frame";
import { EmptyState } from "../../../components/ui/empty-state";
import { SectionFrame } from "../../../components/ui/section-frame";

// The forum's address is a setting of the build; the header's "新窗口打开" opens it too.
export const kCommunityUrl = String(import.meta.env.VITE_KORVEL_COMMUNITY_URL ?? "");

export function CommunityScreen() {
  return (
    <SectionFrame section="community" title="mod/游戏问题">
      {kCommunityUrl ? (
        <ContentFrame
          src={kCommunityUrl}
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
