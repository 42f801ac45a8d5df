// The records of the back end that the application root reads itself, as the command contract gives them. Screens
// that need more of a record widen these types in their own feature folder.
export type {
  AppSummary,
  DesktopShellSettings,
  DesktopShellState,
  GameView,
  ModManagerState,
  ModRecord,
  RuntimeDiagnostics,
} from "../generated/commands";
