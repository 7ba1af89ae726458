/** The program's version, fixed at build time from PARVELIN_VERSION (vite.config.ts). */
declare const __APP_VERSION__: string;
/** The build's short commit identifier (vite.config.ts). */
declare const __APP_COMMIT__: string;
