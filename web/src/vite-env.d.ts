/// <reference types="vite/client" />

// The build settings the app reads; each is optional, empty or absent meaning "off".
interface ImportMetaEnv {
  readonly VITE_UPDATE_BASE_URL?: string;
}
