import { SectionFrame } from "../../../components/ui/section-frame";

export function LibraryScreen() {
  return <SectionFrame section="library" title="资源库" />;
}
