// A part of the page in a chunk of its own (a screen, a dialog). Until its chunk is in, the part suspends; once it
// is, the part renders at once, also on the first render after a preload.
import { lazy, type ComponentType } from "react";

export function lazyPart<Props extends object>(load: () => Promise<ComponentType<Props>>) {
  let loaded: ComponentType<Props> | null = null;
  const fetch = async () => (loaded ??= await load());
  const Lazy = lazy(async () => ({ default: await fetch() }));
  function Part(props: Props) {
    const Loaded = loaded;
    return Loaded ? <Loaded {...props} /> : <Lazy {...props} />;
  }
  return { Part, fetch };
}
