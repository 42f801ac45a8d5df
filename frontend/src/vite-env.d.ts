/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KORVEL_CONTENT_BACKEND_URL?: string;
  readonly VITE_KORVEL_RESOURCE_HUB_URL?: string;
  readonly VITE_KORVEL_COMMUNITY_URL?: string;
  readonly VITE_KORVEL_SHARE_DRIVE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
