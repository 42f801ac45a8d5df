export * from "./core";
export * from "./commands";
export * from "./pickers";
export * from "./window-controls";
export type * from "./types";
