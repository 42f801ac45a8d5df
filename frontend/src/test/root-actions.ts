// Root actions for a screen under test: every action does nothing unless the test passes its own.
import type { RootActions } from "../lib/root-actions";

export function fakeRootActions(over: Partial<RootActions> & Pick<RootActions, "perGame">): RootActions {
  return {
    notify: () => {},
    ask: () => {},
    fullRefresh: async () => {},
    selectGame: () => {},
    navigate: () => {},
    openPath: async () => {},
    openExternal: async () => {},
    openInBrowsingView: async () => {},
    showConflicts: () => {},
    openDialog: () => {},
    renewImageNonce: () => {},
    trackModFileWork: (work) => work,
    ...over,
  };
}
