// Addresses of the maker's sites come from the page's build configuration (VITE_KORVEL_* variables); the page
// carries no built-in host, so a build without them simply has no content backend.
export interface ContentConfig {
  defaultBackendBaseUrl: string;
  resourceHubUrl: string;
}

export function buildContentConfig(): ContentConfig {
  const env = import.meta.env ?? {};
  return {
    defaultBackendBaseUrl: String(env.VITE_KORVEL_CONTENT_BACKEND_URL ?? ""),
    resourceHubUrl: String(env.VITE_KORVEL_RESOURCE_HUB_URL ?? ""),
  };
}
