// The maker's content backend and resource hub, from the endpoints record the page reads at start (the build's
// VITE_KORVEL_* addresses only in a plain browser preview, see endpoints.ts). Neither has a built-in host: without
// one the content backend is off and the library shows its failed state.
import { currentEndpoints, type PageEndpoints } from "./endpoints";

export interface ContentConfig {
  defaultBackendBaseUrl: string;
  resourceHubUrl: string;
}

export function buildContentConfig(endpoints: PageEndpoints | null = currentEndpoints()): ContentConfig {
  return {
    defaultBackendBaseUrl: endpoints?.contentBackend ?? "",
    resourceHubUrl: endpoints?.resourceHub ?? "",
  };
}
