import { SectionFrame } from "../../../components/ui/section-frame";

export function BrowseScreen() {
  return <SectionFrame section="browse-mods" title="更多mod" />;
}
