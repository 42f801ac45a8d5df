import { SectionFrame } from "../../../components/ui/section-frame";
import type { HomeContent } from "../../../client/content-backend";

export interface HomeScreenProps {
  homeContent: HomeContent | undefined;
  homeLoading: boolean;
  modCountSummary: unknown;
  conflictCount: number;
  pendingDownloadCount: number;
}

export function HomeScreen({ homeContent }: HomeScreenProps) {
  const announcements = (homeContent?.announcements ?? []).filter((item) => item.active);
  return (
    <SectionFrame section="home" title="首页" subtitle="集成 MOD 工作区、备份与排序方案">
      {announcements.length > 0 ? (
        <ul className="home-announcements">
          {announcements.map((item) => (
            <li key={String(item.id)}>{item.title}</li>
          ))}
        </ul>
      ) : null}
    </SectionFrame>
  );
}
